/*
 * Holds the global counters and limits and puts them back to their start values together. The code
 * page read count is kept elsewhere as a running total, so a reset notes its current value and
 * code_page_name_reads returns the difference.
 */
#include "base/instrumentation.h"

#include "platform/code_page.h"

ImageIoCounts image_io_counts;
ExtractCounts extract_counts;
PoolAllocationLimits pool_allocation_limits;
HostCopyLimits host_copy_limits;
ClusterWriteLimits cluster_write_limits;
HostSearchCounts host_search_counts;

namespace {

unsigned long name_reads_before = 0;  // code_page_reads() at the last reset

}  // namespace

void reset_instrumentation() {
    image_io_counts = {};
    extract_counts = {};
    pool_allocation_limits = {};
    host_copy_limits = {};
    cluster_write_limits = {};
    host_search_counts = {};
    name_reads_before = code_page_reads();
}

unsigned long code_page_name_reads() { return code_page_reads() - name_reads_before; }
