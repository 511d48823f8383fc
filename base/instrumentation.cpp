#include "base/instrumentation.h"

#include "platform/host_text.h"

ImageIoCounts image_io_counts;
ExtractCounts extract_counts;
PoolAllocationLimits pool_allocation_limits;
HostCopyLimits host_copy_limits;
HostSearchCounts host_search_counts;
NameCounts name_counts;

void reset_instrumentation() {
    image_io_counts = {};
    extract_counts = {};
    pool_allocation_limits = {};
    host_copy_limits = {};
    host_search_counts = {};
    name_counts = {};
}

unsigned long code_page_converter_uses() { return host_converter_uses(); }
