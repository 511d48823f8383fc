#include "platform/message_hook.h"

namespace {

// One run at a time in a process; set and taken away by its owner.
MessageObserver* observer_of_run = nullptr;

}  // namespace

void set_message_observer(MessageObserver* observer) { observer_of_run = observer; }
MessageObserver* message_observer() { return observer_of_run; }
