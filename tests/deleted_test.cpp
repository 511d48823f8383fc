// Deleted entries inside the test process: the first byte and the long name
// given back from the deleted long-name entries before an entry, and the
// clusters a deleted file's data is taken from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/deleted.h"
#include "image_builder.h"
#include "volume/long_name.h"
#include "volume/volume.h"

namespace {

using Entry = std::vector<std::uint8_t>;

// The entries of one directory, one after another, each deleted where asked.
std::vector<std::uint8_t> directory_of(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> bytes;
    for (const Entry& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
    return bytes;
}

Entry deleted(Entry e) {
    e[0] = 0xE5;
    return e;
}

struct NameCase {
    const char* name;
    std::vector<Entry> entries;  // the deleted 8.3 entry last
    std::uint8_t first_byte;
    std::string long_name;
};

std::vector<NameCase> name_cases() {
    const Entry file = ImageBuilder::make_entry("ALONGN~1BIN", 0x20, 5, 100);
    const auto run = ImageBuilder::long_name_entries(u"A long name.bin", file);
    const Entry other = ImageBuilder::make_entry("OTHER   TXT", 0x20, 5, 100);
    const auto other_run = ImageBuilder::long_name_entries(u"Something else entirely.txt", other);
    const Entry dotted = ImageBuilder::make_entry(".HIDDEN    ", 0x20, 5, 100);
    const auto dotted_run = ImageBuilder::long_name_entries(u".hidden", dotted);
    std::vector<NameCase> cases;
    cases.push_back({"no_long_name", {deleted(file)}, '_', ""});
    cases.push_back({"deleted_run", {deleted(run[0]), deleted(run[1]), deleted(file)}, 'A', "A long name.bin"});
    // The part nearest the entry alone: the name's start is all that is left.
    cases.push_back({"last_part_of_run_only", {deleted(run[1]), deleted(file)}, 'A', "A long name.b"});
    // A run that is still live names a live entry, not this one.
    cases.push_back({"live_run", {run[0], run[1], deleted(file)}, '_', ""});
    // Parts of two names: only the one next to the entry counts.
    cases.push_back({"parts_of_two_runs",
                     {deleted(other_run[0]), deleted(other_run[1]), deleted(run[1]), deleted(file)},
                     'A',
                     "A long name.b"});
    // A checksum whose byte no name begins with (".") gives no first byte.
    cases.push_back({"dot_first", {deleted(dotted_run[0]), deleted(dotted)}, '_', ".hidden"});
    return cases;
}

class RecoveredName : public testing::TestWithParam<NameCase> {};

TEST_P(RecoveredName, FromTheDeletedRunBeforeTheEntry) {
    const NameCase& c = GetParam();
    const std::vector<std::uint8_t> dir = directory_of(c.entries);
    const auto index = static_cast<std::uint32_t>(c.entries.size() - 1);
    EXPECT_EQ(recovered_first_byte(dir.data(), index), c.first_byte);
    EXPECT_EQ(recovered_long_name(dir.data(), index), c.long_name);
}

INSTANTIATE_TEST_SUITE_P(Runs, RecoveredName, testing::ValuesIn(name_cases()),
                         [](const testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// Each of the 256 first bytes is found again from the checksum alone.
TEST(RecoveredFirstByte, EveryByteANameMayBeginWith) {
    for (int b = 0x21; b < 0x100; ++b) {
        if (b == '.' || b == 0xE5) continue;
        Entry file = ImageBuilder::make_entry("XNAME   TXT", 0x20, 5, 100);
        file[0] = static_cast<std::uint8_t>(b);
        const auto run = ImageBuilder::long_name_entries(u"x", file);
        const std::vector<std::uint8_t> dir = directory_of({deleted(run[0]), deleted(file)});
        EXPECT_EQ(recovered_first_byte(dir.data(), 1), b);
    }
}

// From a free first cluster on, the clusters free now, up to the count; a
// first cluster in use gives itself alone.
TEST(FreeClustersRun, SkipsClustersInUse) {
    Volume v(nullptr);
    v.geometry.data_cluster_count = 10;
    v.fat.entries.assign(12, 0);
    for (const std::uint16_t used : {4, 5, 9}) v.fat.entries[used] = 0xFFF;
    FreeClusters free;
    free.find(v);
    const struct {
        std::uint16_t first;
        std::uint32_t count;
        std::vector<std::uint16_t> run;
        bool whole;
    } cases[] = {
        {3, 3, {3, 6, 7}, true}, {2, 1, {2}, true},        {6, 10, {6, 7, 8, 10, 11}, false},
        {4, 2, {4}, false},      {11, 1, {11}, true},
    };
    for (const auto& c : cases) {
        bool whole = !c.whole;
        EXPECT_EQ(free.run_from(c.first, c.count, &whole), c.run) << c.first;
        EXPECT_EQ(whole, c.whole) << c.first;
    }
}

}  // namespace
