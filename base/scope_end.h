// Work that must be done when a scope ends, also when an error ends the run
// on the way: closing a host file or directory, freeing a buffer.
#pragma once

#include <utility>

template <class Action>
class AtScopeEnd {
public:
    explicit AtScopeEnd(Action action) : action_(std::move(action)) {}
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;
    ~AtScopeEnd() {
        if (armed_) action_();
    }
    // The work is done otherwise; the scope's end leaves it.
    void release() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};
