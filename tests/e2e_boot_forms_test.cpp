// Images of every era as other systems write them, run as a user runs the
// program: boot sectors with an E9 jump or a 68000 branch, DOS 1.x disks
// without a parameter block, more than two heads, 1024-byte sectors, and
// volumes behind VirtualBox and Virtual PC headers. The trees they give are
// compared with mtools, 7-Zip and The Sleuth Kit; injection and growth with
// fsck.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fsck_report.h"
#include "host_tree.h"
#include "image_builder.h"
#include "kelvane_runner.h"
#include "temp_dir.h"
#include "unit_image.h"

namespace fs = std::filesystem;

namespace {

const char* const tools_env = "export MTOOLS_SKIP_CHECK=1 TZ=UTC && set -e\n";

void shell_in(const std::string& dir, const std::string& script) {
    const ProgramResult r = run_shell("cd " + sh_quote(dir) + " && " + tools_env + script);
    ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
}

// A tree of files whose last clusters are partly used, in two levels, with
// 8.3 names only so that every tool shows the same names.
const char* const tree_script = R"(
put() { head -c "$2" /dev/urandom > f; mcopy -i img.raw f "::$1"; }
mmd -i img.raw ::/DOCS ::/DOCS/OLD
put /README.TXT 333
put /BIG.BIN 70000
put /DOCS/A.TXT 1025
put /DOCS/OLD/B.DAT 5000
put /EMPTY.TXT 0
)";

struct FormCase {
    const char* name;
    std::string make;  // writes img.raw; the tree goes in, and oracle.raw is a copy the tools read
    std::string wrap;  // makes test.img, the file the program is given, from it; "" for a copy
    bool seven_zip;    // 7-Zip and fls read this form too
    bool injects;      // a raw image the program writes (not a container)
    std::uint32_t cylinder_bytes;
};

// A DOS 1.x disk: mformat's layout is DOS 1.x's, the boot sector blanked.
const std::string dos1_blank = "dd if=/dev/zero of=test.img bs=512 count=1 conv=notrunc status=none\n";

const FormCase form_cases[] = {
    {"pc98_by_mkfs_fat", "mkfs.fat -C -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 img.raw 1232 >/dev/null\n", "", true, true,
     16384},
    {"pc98_by_mformat", "mformat -C -t 77 -h 2 -s 8 -S 3 -i img.raw ::\n", "", true, true, 16384},
    {"atari_st", "mkfs.fat -C -A img.raw 720 >/dev/null\n", "", false, true, 9 * 2 * 512},
    {"e9_jump", "mkfs.fat -C img.raw 1440 >/dev/null\n", "printf '\\351\\074\\000' | dd of=test.img conv=notrunc status=none\n",
     true, true, 18432},
    // mkfs.fat's own geometry for a size that is no floppy: 4 heads.
    {"four_heads", "mkfs.fat -C img.raw 20000 >/dev/null\n", "", true, true, 4 * 32 * 512},
    {"sixty_four_heads", "mkfs.fat -C -g 64/32 img.raw 8000 >/dev/null\n", "", true, true, 64 * 32 * 512},
    {"dos1_160k", "mformat -C -t 40 -h 1 -s 8 -i img.raw ::\n", dos1_blank, false, true, 8 * 512},
    {"dos1_180k", "mformat -C -t 40 -h 1 -s 9 -i img.raw ::\n", dos1_blank, false, true, 9 * 512},
    {"dos1_320k", "mformat -C -t 40 -h 2 -s 8 -i img.raw ::\n", dos1_blank, false, true, 8 * 2 * 512},
    {"dos1_360k", "mformat -C -t 40 -h 2 -s 9 -i img.raw ::\n", dos1_blank, false, true, 9 * 2 * 512},
    {"dos1_360k_without_its_last_track", "mformat -C -t 40 -h 2 -s 9 -i img.raw ::\n",
     dos1_blank + "truncate -s -4608 test.img\n", false, true, 9 * 2 * 512},
    {"atari_behind_vdi_header", "mkfs.fat -C -A img.raw 720 >/dev/null\n",
     "rm test.img && qemu-img convert -f raw -O vdi img.raw test.img\n", false, false, 0},
    {"atari_behind_vhd_header", "mkfs.fat -C -A img.raw 720 >/dev/null\n",
     "rm test.img && qemu-img convert -f raw -O vpc img.raw test.img\n", false, false, 0},
};

class BootForm : public ::testing::TestWithParam<FormCase> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("mkfs.fat");
        REQUIRE_TOOL("qemu-img");
        const FormCase& c = GetParam();
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), c.make + tree_script + "cp img.raw oracle.raw && cp img.raw test.img\n"));
        if (!c.wrap.empty()) {
            ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), c.wrap));
        }
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), "mkdir mtools && mcopy -s -n -i oracle.raw '::*' mtools/\n"));
        oracle = read_tree(dir / "mtools");
        ASSERT_EQ(files_of(oracle).size(), 5u);
    }
    TempDir dir;
    std::map<std::string, TreeNode> oracle;
};

std::map<std::string, std::vector<std::uint8_t>> file_bytes(const std::map<std::string, TreeNode>& tree) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& [path, node] : tree)
        if (!node.directory) files[path] = node.bytes;
    return files;
}

TEST_P(BootForm, ExtractsTheTreeMtoolsReads) {
    fs::create_directory(dir / "out");
    const ProgramResult r = run_kelvane({"-ox", program_path(dir / "test.img"), program_output_dir(dir / "out")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, TreeNode> got = read_tree(dir / "out");
    EXPECT_EQ(dirs_of(got), dirs_of(oracle));
    EXPECT_TRUE(file_bytes(got) == file_bytes(oracle)) << r.out;

    const ProgramResult list = run_kelvane({"-l", program_path(dir / "test.img")});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_NE(list.out.find("76358 bytes in 5 files"), std::string::npos) << list.out;
}

// 7-Zip extracts the same files; The Sleuth Kit names the same paths.
class BootFormOtherReaders : public BootForm {};

TEST_P(BootFormOtherReaders, SevenZipAndSleuthKitAgree) {
    REQUIRE_TOOL("7zz");
    REQUIRE_TOOL("fls");
    ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), "mkdir seven && 7zz x -oseven oracle.raw >/dev/null\n"));
    std::map<std::string, std::vector<std::uint8_t>> seven;
    for (const auto& [path, bytes] : file_bytes(read_tree(dir / "seven"))) seven[path] = bytes;
    fs::create_directory(dir / "out");
    ASSERT_EQ(run_kelvane({"-ox", program_path(dir / "test.img"), program_output_dir(dir / "out")}).exit_code, 0);
    EXPECT_TRUE(file_bytes(read_tree(dir / "out")) == seven);

    const ProgramResult fls = run_shell("fls -r -p " + sh_quote(dir / "oracle.raw"));
    ASSERT_EQ(fls.exit_code, 0) << fls.err;
    std::set<std::string> named;
    std::size_t from = 0;
    for (std::size_t end; (end = fls.out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = fls.out.substr(from, end - from);
        if (line.rfind("r/r ", 0) != 0 && line.rfind("d/d ", 0) != 0) continue;
        if (line.find('*') != std::string::npos || line.find("$") != std::string::npos) continue;
        named.insert(line.substr(line.find('\t') + 1));
    }
    std::set<std::string> ours = files_of(read_tree(dir / "out"));
    for (const std::string& d : dirs_of(read_tree(dir / "out"))) ours.insert(d);
    EXPECT_EQ(ours, named) << fls.out;
}

// The files put in read back whole through mtools, and fsck.fat finds the
// volume as consistent as after mtools put the same files in.
class BootFormWritten : public BootForm {};

TEST_P(BootFormWritten, InjectedFilesReadBackAndTheVolumeStaysConsistent) {
    const FormCase& c = GetParam();
    REQUIRE_TOOL("fsck.fat");
    ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), "mkdir host && head -c 41000 /dev/urandom > host/NEW.BIN && "
                                                "head -c 1 /dev/urandom > host/ONE.TXT\n"));
    const ProgramResult r = run_kelvane({"-i", program_path(dir / "test.img"), "NEW.BIN", "ONE.TXT"}, "",
                                        dir / "host");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // A DOS 1.x disk gets its block back for the tools, which read the rest
    // as the program wrote it.
    const bool dos1 = c.wrap.rfind(dos1_blank, 0) == 0;
    std::string checked = dir / "test.img";
    if (dos1) {
        ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), "cp test.img checked.img && dd if=oracle.raw of=checked.img bs=512 "
                                                    "count=1 conv=notrunc status=none && truncate -r oracle.raw checked.img\n"));
        checked = dir / "checked.img";
    }
    ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), "cp oracle.raw by_mtools.img && mcopy -i by_mtools.img host/NEW.BIN "
                                                "host/ONE.TXT ::\n"));
    const FsckReport ours = fsck(checked);
    const FsckReport theirs = fsck(dir / "by_mtools.img");
    EXPECT_EQ(ours.complaints, theirs.complaints) << ours.whole;
    EXPECT_EQ(ours.exit_code, theirs.exit_code) << ours.whole;
    ASSERT_NO_FATAL_FAILURE(
        shell_in(dir.str(), "mkdir back && mcopy -s -n -i " + sh_quote(checked) + " '::*' back/\n"));
    std::map<std::string, std::vector<std::uint8_t>> expected = file_bytes(oracle);
    expected["NEW.BIN"] = read_file(dir / "host/NEW.BIN");
    expected["ONE.TXT"] = read_file(dir / "host/ONE.TXT");
    EXPECT_TRUE(file_bytes(read_tree(dir / "back")) == expected);
}

// -it grows a short image to whole cylinders of its own geometry.
TEST_P(BootFormWritten, GrowthRoundsToTheVolumesCylinder) {
    const FormCase& c = GetParam();
    const std::uintmax_t volume = fs::file_size(dir / "oracle.raw");
    // Cut inside the data area, far behind the tree, then put a file in. A
    // DOS 1.x disk is known by its size: it may lack only part of its last track.
    const bool dos1 = c.wrap.rfind(dos1_blank, 0) == 0;
    const std::uintmax_t cut =
        dos1 ? volume - 1536 : std::min<std::uintmax_t>(volume - c.cylinder_bytes / 2, 150000);
    fs::resize_file(dir / "test.img", cut);
    write_file(dir / "ADD.BIN", pattern_bytes(3000, 9));
    const ProgramResult r = run_kelvane({"-it", program_path(dir / "test.img"), "ADD.BIN"}, "", dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::uintmax_t grown = fs::file_size(dir / "test.img");
    EXPECT_TRUE(grown % c.cylinder_bytes == 0 || grown == volume) << grown;
    EXPECT_GE(grown, cut);
    EXPECT_LT(grown, cut + c.cylinder_bytes);
    fs::create_directory(dir / "x");
    const ProgramResult back = run_kelvane({"-e", program_path(dir / "test.img"), program_output_dir(dir / "x"), "ADD.BIN"});
    EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(read_file(dir / "x/ADD.BIN"), pattern_bytes(3000, 9));
}

std::vector<FormCase> forms_where(bool FormCase::*flag) {
    std::vector<FormCase> chosen;
    for (const FormCase& c : form_cases)
        if (c.*flag) chosen.push_back(c);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Forms, BootForm, ::testing::ValuesIn(form_cases), CaseName());
INSTANTIATE_TEST_SUITE_P(Forms, BootFormOtherReaders, ::testing::ValuesIn(forms_where(&FormCase::seven_zip)),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Forms, BootFormWritten, ::testing::ValuesIn(forms_where(&FormCase::injects)), CaseName());

// What the wider search must not take, as the user sees it.
TEST(BootFormRefused, NearMissesAndRandomDataAreNotDiskImages) {
    TempDir dir;
    REQUIRE_TOOL("mkfs.fat");
    ASSERT_NO_FATAL_FAILURE(shell_in(dir.str(), R"(
mkfs.fat -C -A base.img 720 >/dev/null
cp base.img wrong_media.img && printf '\370' | dd of=wrong_media.img bs=1 seek=512 conv=notrunc status=none
cp base.img three_fats.img && printf '\003' | dd of=three_fats.img bs=1 seek=16 conv=notrunc status=none
cp base.img odd_cluster.img && printf '\003' | dd of=odd_cluster.img bs=1 seek=13 conv=notrunc status=none
head -c 368640 /dev/urandom > random.img
mformat -C -t 40 -h 2 -s 9 -i dos1.img :: && dd if=/dev/zero of=dos1.img bs=512 count=1 conv=notrunc status=none
cp dos1.img dos1_long.img && truncate -s +512 dos1_long.img
cp dos1.img dos1_garbage_root.img && head -c 3584 /dev/urandom | dd of=dos1_garbage_root.img bs=1 seek=2560 conv=notrunc status=none
)"));
    for (const char* name :
         {"wrong_media.img", "three_fats.img", "odd_cluster.img", "random.img", "dos1_long.img", "dos1_garbage_root.img"}) {
        const ProgramResult r = run_kelvane({"-l", program_path(dir / name)});
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_NE(r.out.find("this file is not a disk image\n"), std::string::npos) << name << r.out;
    }
}

}  // namespace
