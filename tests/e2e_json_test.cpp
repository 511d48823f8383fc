// The catalogue a run writes with --json and --hash, run as a user runs it:
// every record of every image below parsed by Python's json and by jq and
// checked against the record layout of docs/json.md, the digests against
// sha256sum, sha1sum and md5sum of what -ox writes, the image records
// against mtools' minfo, runs split by GNU parallel against one run, and the
// progress line on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "kelvane_runner.h"
#include "run_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string tools_env = "export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 && ";

void shell_in(const std::string& dir, const std::string& script) {
    const ProgramResult r = run_shell("cd " + sh_quote(dir) + " && " + tools_env + "set -e\n" + script);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Images that mkfs.fat and mtools make: a tree with a label and a serial
// number, long names, an empty file, a file in three pieces (the clusters
// between freed by mdel), a FAT16 volume.
const char* const tool_images = R"(
put() { head -c "$3" /dev/urandom > f; touch -d "$4" f; mcopy -m -i "$1" f "::/$2"; }
mkfs.fat -C tree.img 1440 -n CATALOGUE -i 1234ABCD >/dev/null
mmd -i tree.img ::/DOCS ::/DOCS/DEEP ::/EMPTY.DIR
put tree.img README.TXT 1000 '1994-03-15 14:05:00'
put tree.img EMPTY.DAT 0 '2001-01-01 00:00:00'
put tree.img "A long file name.txt" 3000 '2021-07-15 12:34:56'
put tree.img DOCS/MANUAL.DOC 20000 '1999-12-31 23:59:58'
put tree.img DOCS/DEEP/NOTES.TXT 77 '2010-10-31 12:30:00'
mkfs.fat -C pieces.img 720 -n PIECES >/dev/null
put pieces.img A.BIN 1500 '2000-01-01 00:00:00'
put pieces.img GAP1.BIN 1024 '2000-01-01 00:00:00'
put pieces.img B.BIN 1500 '2000-01-01 00:00:00'
put pieces.img GAP2.BIN 1024 '2000-01-01 00:00:00'
mdel -i pieces.img ::/GAP1.BIN ::/GAP2.BIN
put pieces.img FRAGMENT.BIN 6000 '2002-02-02 02:02:02'
mkfs.fat -F 16 -s 1 -g 2/32 -C fat16.img 4096 >/dev/null
mmd -i fat16.img "::/Program Files"
put fat16.img "Program Files/setup.inf" 777 '2012-12-12 12:12:12'
put fat16.img BIG.BIN 300000 '2012-12-12 12:12:14'
)";

// A DOS date word.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Images from the tests' builder that mtools would not make: names with
// bytes past ASCII and a control byte, dates that name no day, a chain that
// ends before the file's size, a file laid out in known pieces.
void build_hostile_images(const TempDir& dir) {
    ImageBuilder b(geometry_360k());
    b.set_label("ODD NAMES  ");
    b.add_file(ImageBuilder::root, "\x82T\x81.TXT", pattern_bytes(100, 2));  // éTü.TXT in 437
    b.add_file(ImageBuilder::root, "C\x01TRL.TXT", pattern_bytes(10, 3));    // a control byte
    b.add_file(ImageBuilder::root, "QUOTE\"\\.TXT", pattern_bytes(10, 4));   // JSON's own marks
    b.add_file(ImageBuilder::root, "BADDATE.TXT", pattern_bytes(10, 5), {dos_date(1994, 13, 1), dos_time(1, 2, 4)});
    b.add_file(ImageBuilder::root, "DAYZERO.TXT", pattern_bytes(10, 6), {dos_date(1994, 2, 0), dos_time(1, 2, 4)});
    b.add_file(ImageBuilder::root, "HOUR24.TXT", pattern_bytes(10, 7), {dos_date(1994, 2, 28), dos_time(24, 0, 0)});
    b.add_file(ImageBuilder::root, "FEB29.TXT", pattern_bytes(10, 8), {dos_date(1996, 2, 29), dos_time(23, 59, 58)});
    b.add_file(ImageBuilder::root, "NOLEAP.TXT", pattern_bytes(10, 9), {dos_date(1997, 2, 29), dos_time(0, 0, 0)});
    // Three pieces: clusters 200-201, 205, 300-302.
    b.add_file_at(ImageBuilder::root, "PIECES.BIN", pattern_bytes(6 * 1024, 10), {200, 201, 205, 300, 301, 302});
    // A size of three clusters on a chain of one: the rest reads as zeros.
    const std::uint16_t c = b.add_file(ImageBuilder::root, "SHORT.BIN", pattern_bytes(1024, 11));
    std::vector<std::uint8_t> entry = ImageBuilder::make_entry("CUT.BIN", 0x20, c, 3 * 1024);
    b.add_entry(ImageBuilder::root, entry);
    b.write(dir / "corpus/hostile.img");
}

// The record layout of docs/json.md, and a checker of every line against it:
// strict UTF-8, one object a line, no key twice, each key of its kind with a
// value of its type, no key the layout lacks. Prints "ok N" for N records.
const char* const record_checker = R"PY(
import json, re, sys
S, I, B = 'string', 'integer', 'boolean'
def opt(t): return (t, None)
hexs = re.compile(r'^([0-9A-F]{2})*$')
iso = re.compile(r'^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$')
day = re.compile(r'^\d{4}-\d{2}-\d{2}$')
image_keys = {'type': S, 'schema': I, 'image': S, 'header_offset': I, 'container': S, 'fat_bits': I,
  'bytes_per_sector': I, 'total_sectors': I, 'heads': I, 'sectors_per_track': I, 'sectors_per_cluster': I,
  'media_byte': I, 'oem': S, 'oem_hex': S, 'serial': opt(S), 'label': opt(S), 'label_hex': opt(S),
  'free_bytes': I, 'files': I, 'bytes': I, 'error': opt(S)}
image_always = {'type', 'schema', 'image', 'error'}
entry_keys = {'type': S, 'image': S, 'path': S, 'long_path': S, 'name': S, 'name_hex': S, 'long_name': opt(S),
  'size': I, 'attributes': S, 'attribute_byte': I, 'modified': opt(S), 'created': opt(S), 'accessed': opt(S),
  'first_cluster': I, 'clusters': I, 'fragments': I, 'deleted': B, 'host_path': opt(S),
  'sha256': opt(S), 'sha1': opt(S), 'md5': opt(S)}
entry_optional = {'long_path', 'host_path', 'sha256', 'sha1', 'md5'}
message_keys = {'type': S, 'image': opt(S), 'text': S}
def type_ok(v, t):
    if isinstance(t, tuple): return v is None or type_ok(v, t[0])
    if t == S: return isinstance(v, str)
    if t == B: return isinstance(v, bool)
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0
def no_twice(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)): raise ValueError('a key twice: %r' % keys)
    return dict(pairs)
def check(r, n):
    kind = r.get('type')
    if kind == 'image':
        layout = image_keys
        need = set(image_keys) if r.get('error') is None else image_always
        assert r['schema'] == 1, n
    elif kind in ('file', 'dir'):
        layout = entry_keys
        need = set(entry_keys) - entry_optional
        assert hexs.match(r['name_hex']) and len(r['name_hex']) == 22, (n, r['name_hex'])
        assert re.match(r'^[R-][H-][S-][V-][D-][A-]$', r['attributes']), n
        for k in ('modified', 'created'):
            assert r[k] is None or iso.match(r[k]), (n, k, r[k])
        assert r['accessed'] is None or day.match(r['accessed']), n
        assert (kind == 'dir') == bool(r['attribute_byte'] & 0x10), n
        for k, size in (('sha256', 64), ('sha1', 40), ('md5', 32)):
            if r.get(k) is not None: assert re.match('^[0-9a-f]{%d}$' % size, r[k]), (n, k)
    elif kind == 'message':
        layout, need = message_keys, set(message_keys)
    else:
        raise AssertionError('record %d: unknown type %r' % (n, kind))
    missing = need - set(r)
    extra = set(r) - set(layout)
    assert not missing and not extra, (n, 'missing', missing, 'extra', extra)
    for k, v in r.items():
        assert type_ok(v, layout[k]), (n, k, v)
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8')  # strict: fails on any byte that is not UTF-8
assert text == '' or text.endswith('\n'), 'the last line is cut'
lines = text.split('\n')[:-1]
for n, line in enumerate(lines):
    r = json.loads(line, object_pairs_hook=no_twice)
    assert isinstance(r, dict), n
    check(r, n)
print('ok', len(lines))
)PY";

// The images of the corpus, with a name for each case.
struct CorpusImage {
    std::string name;
    std::string path;
};

class JsonCatalogue : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mkfs.fat");
        REQUIRE_TOOL("mcopy");
        REQUIRE_TOOL("python3");
        REQUIRE_TOOL("jq");
        fs::create_directories(dir.path / "corpus");
        ASSERT_NO_FATAL_FAILURE(shell_in((dir.path / "corpus").string(), tool_images));
        fs::remove(dir.path / "corpus/f");
        build_hostile_images(dir);
        fs::copy_file(source_dir() + "/samples/sample.img", dir / "corpus/sample.img");
        // A file that holds no volume: its record tells the error.
        write_file(dir / "corpus/notfat.img", std::vector<std::uint8_t>(2000, 0x41));
        write_file(dir / "check.py",
                   std::vector<std::uint8_t>(record_checker, record_checker + std::strlen(record_checker)));
        for (const auto& e : fs::directory_iterator(dir.path / "corpus"))
            images.push_back({e.path().stem().string(), e.path().string()});
        std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    }

    // Every line checked by the layout checker and by jq; the records.
    void check_records(const std::string& out, const std::string& what) {
        const std::string file = dir / "records.jsonl";
        write_file(file, std::vector<std::uint8_t>(out.begin(), out.end()));
        const ProgramResult py = run_shell("python3 " + sh_quote(dir / "check.py") + " " + sh_quote(file));
        EXPECT_EQ(py.exit_code, 0) << what << "\n" << py.err << out;
        EXPECT_EQ(py.out, "ok " + std::to_string(lines_of(out).size()) + "\n") << what;
        // jq reads the stream as JSON texts; -c writes each again on one line.
        const ProgramResult jq = run_shell("jq -c . " + sh_quote(file) + " | wc -l");
        EXPECT_EQ(jq.exit_code, 0) << what << jq.err;
        EXPECT_EQ(jq.out, std::to_string(lines_of(out).size()) + "\n") << what;
    }

    // One field of each record, through jq: a line each, "null" for none.
    std::vector<std::string> field(const std::string& out, const std::string& filter) {
        const std::string file = dir / "field.jsonl";
        write_file(file, std::vector<std::uint8_t>(out.begin(), out.end()));
        const ProgramResult jq = run_shell("jq -r " + sh_quote(filter) + " " + sh_quote(file));
        EXPECT_EQ(jq.exit_code, 0) << jq.err;
        return lines_of(jq.out);
    }

    TempDir dir;
    std::vector<CorpusImage> images;
};

TEST_F(JsonCatalogue, EveryRecordOfEveryImageFollowsTheLayout) {
    const std::vector<std::vector<std::string>> commands = {
        {"-l", "--json", "IMG"},
        {"--json", "-l", "IMG", "--long-names", "--hash=sha256,sha1,md5"},
        {"-ox", "IMG", "OUT", "--json"},
        {"-oe", "--hash=md5", "IMG", "OUT", "--json", "--long-names"},
    };
    for (const CorpusImage& image : images)
        for (const auto& command : commands) {
            TempDir out;
            std::vector<std::string> args;
            std::string what = image.name + ":";
            for (const std::string& a : command) {
                args.push_back(a == "IMG" ? program_path(image.path) : a == "OUT" ? program_output_dir(out.str()) : a);
                what += " " + a;
            }
            SCOPED_TRACE(what);
            const ProgramResult r = run_kelvane(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out.find("Kelvane NT"), std::string::npos) << "no banner";
            check_records(r.out, what);
            // One image record, first; each message on standard error is a
            // record too, in the same order.
            const std::vector<std::string> types = field(r.out, ".type");
            ASSERT_FALSE(types.empty());
            EXPECT_EQ(types[0], "image");
            EXPECT_EQ(std::count(types.begin(), types.end(), "image"), 1);
            std::vector<std::string> messages = field(r.out, "select(.type == \"message\") | .text");
            std::vector<std::string> err = lines_of(r.err);
            std::erase(err, "");
            EXPECT_EQ(messages, err);
        }
}

TEST_F(JsonCatalogue, DigestsAreThoseOfTheFilesExtracted) {
    REQUIRE_TOOL("sha256sum");
    int files = 0;
    for (const CorpusImage& image : images) {
        SCOPED_TRACE(image.name);
        TempDir out;
        const ProgramResult r = run_kelvane(
            {"-ox", "--json", "--hash=sha256,sha1,md5", program_path(image.path), program_output_dir(out.str())});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> rows =
            field(r.out, "select(.type == \"file\") | [.path, .host_path, .sha256, .sha1, .md5] | join(\"\\t\")");
        for (const std::string& row : rows) {
            std::istringstream in(row);
            std::string path, host_path, sha256, sha1, md5;
            std::getline(in, path, '\t');
            std::getline(in, host_path, '\t');
            in >> sha256 >> sha1 >> md5;
            // The file where the record says it went: its directories as in
            // the image, its name as the host took it.
            const std::string dir_part = path.substr(0, path.find_last_of('/') + 1);
            const std::string name = host_path.substr(host_path.find_last_of(testing_windows_host() ? "/\\" : "/") + 1);
            const std::string host = sh_quote((out.path / (dir_part + name)).string());
            EXPECT_EQ(run_shell("sha256sum < " + host).out, sha256 + "  -\n") << path;
            EXPECT_EQ(run_shell("sha1sum < " + host).out, sha1 + "  -\n") << path;
            EXPECT_EQ(run_shell("md5sum < " + host).out, md5 + "  -\n") << path;
            ++files;
        }
        // The listing reads the same bytes without writing: the same digests,
        // in records and as the last column of each file's line.
        const ProgramResult listed = run_kelvane({"-l", "--json", "--hash=sha256", program_path(image.path)});
        EXPECT_EQ(field(listed.out, "select(.type == \"file\") | .sha256"),
                  field(r.out, "select(.type == \"file\") | .sha256"));
        const ProgramResult text = run_kelvane({"-l", "--hash=sha256", program_path(image.path)});
        std::vector<std::string> column;
        const std::vector<std::string> text_lines = lines_of(text.out);
        // Past the banner, each file's line ends in its digest.
        for (std::size_t k = 2; k < text_lines.size(); ++k) {
            const std::string& line = text_lines[k];
            if (line.size() > 64 && line.find("<REP>") == std::string::npos && line.find("image file") != 0)
                column.push_back(line.substr(line.size() - 64));
        }
        EXPECT_EQ(column, field(r.out, "select(.type == \"file\") | .sha256"));
    }
    EXPECT_GT(files, 20);
}

// "key: value" lines of minfo; a key told twice (heads, sectors per track:
// of the device, then of the boot sector) keeps its later value.
std::map<std::string, std::string> minfo_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines_of(text)) {
        const std::size_t colon = line.find(": ");
        const std::size_t equals = line.find('=');
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        else if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
        if (line.rfind("banner:\"", 0) == 0) fields["banner"] = line.substr(8, line.size() - 9);
    }
    return fields;
}

TEST_F(JsonCatalogue, ImageRecordsAgreeWithMinfoAndMdir) {
    REQUIRE_TOOL("minfo");
    for (const char* name : {"tree", "pieces", "fat16", "hostile", "sample"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / (std::string("corpus/") + name + ".img");
        const ProgramResult r = run_kelvane({"-l", "--json", program_path(path)});
        const std::vector<std::string> got =
            field(r.out,
                  "select(.type == \"image\") | .oem, .bytes_per_sector, .sectors_per_cluster, .total_sectors, "
                  ".media_byte, .sectors_per_track, .heads, (.serial // \"none\" | sub(\"-\"; \"\")), .free_bytes");
        const ProgramResult minfo = run_shell(tools_env + "minfo -i " + sh_quote(path) + " ::");
        ASSERT_EQ(minfo.exit_code, 0) << minfo.err;
        std::map<std::string, std::string> m = minfo_fields(minfo.out);
        const auto number = [](const std::string& s) { return std::to_string(std::stoul(s, nullptr, 0)); };
        const ProgramResult mdir =
            run_shell(tools_env + "mdir -i " + sh_quote(path) + " :: | sed -n 's/ *\\([0-9 ]*\\) bytes free$/\\1/p'");
        std::string free_bytes = mdir.out;
        std::erase(free_bytes, ' ');
        std::erase(free_bytes, '\n');
        const std::vector<std::string> want = {
            m["banner"],
            number(m["sector size"]),
            number(m["cluster size"]),
            number(m["small size"]),
            number(m["media descriptor byte"]),
            m["sectors per track"],
            m["heads"],
            m.count("serial number") && m["dos4"] == "0x29" ? m["serial number"] : "none",
            free_bytes};
        EXPECT_EQ(got, want) << minfo.out;
    }
    // The label and serial number that mkfs.fat was given.
    const ProgramResult r = run_kelvane({"-l", "--json", program_path(dir / "corpus/tree.img")});
    EXPECT_EQ(field(r.out, "select(.type == \"image\") | .label, .serial, .label_hex, .container"),
              (std::vector<std::string>{"CATALOGUE", "1234-ABCD", "434154414C4F4755452020", "raw"}));
}

TEST_F(JsonCatalogue, EntryFieldsAsStored) {
    const ProgramResult r = run_kelvane({"-l", "--json", "--codepage=437", program_path(dir / "corpus/hostile.img")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Names as text in code page 437 and as their 11 stored bytes; a control
    // byte and JSON's own marks escaped in the text, never written raw.
    // Dates that name no day or time are null; 29 February only in a leap
    // year. Pieces as laid out; a chain shorter than the size counts what it
    // has.
    EXPECT_EQ(field(r.out,
                    "select(.type == \"file\") | [.name, .name_hex, .modified, .first_cluster, .clusters, "
                    ".fragments] | @json"),
              (std::vector<std::string>{
                  R"(["éTü.TXT","8254812020202020545854","1994-03-15T14:05:16",2,1,1])",
                  R"(["C\u0001TRL.TXT","430154524C202020545854","1994-03-15T14:05:16",3,1,1])",
                  R"(["QUOTE\"\\.TXT","51554F5445225C20545854","1994-03-15T14:05:16",4,1,1])",
                  R"(["BADDATE.TXT","4241444441544520545854",null,5,1,1])",
                  R"(["DAYZERO.TXT","4441595A45524F20545854",null,6,1,1])",
                  R"(["HOUR24.TXT","484F555232342020545854",null,7,1,1])",
                  R"(["FEB29.TXT","4645423239202020545854","1996-02-29T23:59:58",8,1,1])",
                  R"(["NOLEAP.TXT","4E4F4C4541502020545854",null,9,1,1])",
                  R"(["PIECES.BIN","504945434553202042494E","1994-03-15T14:05:16",200,6,3])",
                  R"(["SHORT.BIN","53484F525420202042494E","1994-03-15T14:05:16",10,1,1])",
                  R"(["CUT.BIN","435554202020202042494E","1994-03-15T14:05:16",10,1,1])",
              }))
        << r.out;
    // The control byte reaches standard output only escaped.
    EXPECT_EQ(r.out.find('\x01'), std::string::npos);
}

// A collection of more than 20 images: the corpus four times over, and an
// image cut short, which a run with digests reads up to the error.
std::vector<std::string> make_collection(const TempDir& dir, const std::vector<CorpusImage>& images) {
    fs::create_directories(dir.path / "all");
    std::vector<std::string> names;
    for (int copy = 1; copy <= 4; ++copy)
        for (const CorpusImage& image : images) {
            const std::string name = image.name + "-" + std::to_string(copy) + ".img";
            fs::copy_file(image.path, dir.path / "all" / name);
            names.push_back(name);
        }
    std::vector<std::uint8_t> cut = read_file(dir / "corpus/tree.img");
    cut.resize(40000);
    write_file(dir / "all/cut.img", cut);
    names.push_back("cut.img");
    return names;
}

// GNU parallel runs one job per image, eight at a time, and keeps their
// output in the order given: the same bytes as one run over the collection,
// in the order that run took the images. Each text run starts with the
// banner, which the one run prints once; and the text of an image that
// fails is framed by blank lines in a run of several, so the text runs go
// without the image cut short.
TEST_F(JsonCatalogue, PosixOnlyShardedRunsEqualOneRun) {
    REQUIRE_TOOL("parallel");
    make_collection(dir, images);
    const std::string program = sh_quote(KELVANE_BINARY);
    const std::string in_dir = "cd " + sh_quote(dir.str()) + " && export LC_ALL=C TZ=UTC && ";
    for (const std::string options : {"-l --json --hash=sha256 --long-names", "-l --json", "-l --hash=md5", "-l"}) {
        SCOPED_TRACE(options);
        const bool text = options.find("--json") == std::string::npos;
        if (text) fs::remove(dir.path / "all/cut.img");
        const ProgramResult one = run_shell(in_dir + program + " " + options + " 'all/*.img'");
        ASSERT_FALSE(one.out.empty());
        // The order of the one run, from its "image" records or lines.
        const ProgramResult order =
            run_shell(in_dir + program + " -l --json 'all/*.img' | jq -r 'select(.type == \"image\") | .image'");
        ASSERT_EQ(lines_of(order.out).size(), images.size() * 4 + (text ? 0 : 1));
        write_file(dir / "order.txt", std::vector<std::uint8_t>(order.out.begin(), order.out.end()));
        const std::string drop_banner = text ? " | tail -n +3" : "";
        const ProgramResult sharded =
            run_shell(in_dir + "parallel -j 8 --keep-order " + sh_quote(program + " " + options + " {}" + drop_banner) +
                      " :::: order.txt");
        const std::string banner = text ? std::string(banner_text) : "";
        EXPECT_EQ(banner + sharded.out, one.out);
    }
}

// A run of more than 20 images, with standard error on a terminal (script
// gives it one) and standard output in a file, shows its progress there and
// takes it away at the end; into a pipe, or for 20 images, nothing.
TEST_F(JsonCatalogue, PosixOnlyProgressLineOnTerminalOnly) {
    REQUIRE_TOOL("script");
    const std::vector<std::string> names = make_collection(dir, images);
    const std::string program = sh_quote(KELVANE_BINARY);
    const std::string total = std::to_string(names.size());
    const auto on_terminal = [&](const std::string& pattern) {
        const std::string command = program + " -l --json --hash=sha1 " + sh_quote(pattern) + " > out.jsonl";
        return run_shell("cd " + sh_quote(dir.str()) + " && script -qec " + sh_quote(command) + " /dev/null");
    };
    ASSERT_GT(names.size(), 20u);
    const ProgramResult r = on_terminal("all/*.img");
    // Every count, rewritten in place, then blanks over the line.
    for (std::size_t k = 1; k <= names.size(); ++k)
        EXPECT_NE(r.out.find("\r" + std::to_string(k) + "/" + total + " images, 0:"), std::string::npos) << k;
    const std::size_t cleared = r.out.rfind('\r', r.out.size() - 2);
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_EQ(r.out.substr(cleared + 1).find_first_not_of(" \r"), std::string::npos) << "the line is cleared";
    // The records are those of a run without a terminal.
    const ProgramResult piped =
        run_shell("cd " + sh_quote(dir.str()) + " && " + program +
                  " -l --json --hash=sha1 'all/*.img' 2>err.txt; e=$?; cat err.txt >&2; exit $e");
    EXPECT_EQ(r.exit_code, piped.exit_code) << "script passes the exit code on";
    EXPECT_EQ(read_file(dir / "out.jsonl"), std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(piped.err, "all/cut.img: Error in image file\n") << "nothing but the message into a file";
    // Twenty images: no line.
    for (std::size_t k = 0; k < names.size() - 20; ++k) fs::remove(dir.path / "all" / names[k]);
    const ProgramResult twenty = on_terminal("all/*.img");
    EXPECT_EQ(twenty.out.find("images,"), std::string::npos) << twenty.out;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // IMG for the image
    std::string err;
};

class JsonRefused : public testing::TestWithParam<RefusedCase> {};

// Refused before anything is read or written: the image stays as it was.
TEST_P(JsonRefused, NothingIsDone) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    fs::copy_file(source_dir() + "/samples/sample.img", image);
    const std::vector<std::uint8_t> before = read_file(image);
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args)
        if (a == "IMG") a = program_path(image);
    const ProgramResult r = run_kelvane(args, "", dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out.find("image file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
    EXPECT_EQ(read_file(image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefused,
    ::testing::Values(
        RefusedCase{"unknown_digest",
                    {"-l", "IMG", "--hash=sha512"},
                    "unknown digest sha512 in --hash (known: sha256 sha1 md5)\n"},
        RefusedCase{"one_of_two_unknown",
                    {"--json", "--hash=md5,crc32", "-l", "IMG"},
                    "unknown digest crc32 in --hash (known: sha256 sha1 md5)\n"},
        RefusedCase{"no_digest", {"-l", "IMG", "--hash"}, "--hash needs a digest name (sha256, sha1, md5)\n"},
        RefusedCase{"empty_in_list", {"-l", "IMG", "--hash=md5,"}, "--hash needs a digest name (sha256, sha1, md5)\n"},
        RefusedCase{"inject_json", {"-i", "IMG", "--json"}, "--json and --hash go with -l, -e and -x only\n"},
        RefusedCase{"inject_hash", {"--hash=md5", "-i", "IMG"}, "--json and --hash go with -l, -e and -x only\n"},
        RefusedCase{"inject_deleted", {"-i", "IMG", "--deleted"}, "--deleted and --image-dirs go with -l, -e and -x only\n"},
        RefusedCase{"inject_image_dirs", {"--image-dirs", "-it", "IMG"},
                    "--deleted and --image-dirs go with -l, -e and -x only\n"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// With --json the overwrite question goes to standard error: standard
// output keeps records only, and the file not overwritten has no host path.
TEST(JsonOverwrite, QuestionOnStandardError) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    fs::copy_file(source_dir() + "/samples/sample.img", image);
    fs::create_directories(dir.path / "out");
    write_file(dir / "out/HELLO.TXT", {'o', 'l', 'd'});
    const ProgramResult r = run_kelvane({"-e", "--json", program_path(image), program_output_dir(dir / "out")}, "n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("exist. Do you want destroy it (Y/N) : n\n"), std::string::npos) << r.err;
    for (const std::string& line : lines_of(r.out)) EXPECT_EQ(line.rfind("{\"type\":", 0), 0u) << line;
    EXPECT_NE(r.out.find("\"path\":\"HELLO.TXT\""), std::string::npos);
    const std::size_t hello = r.out.find("\"path\":\"HELLO.TXT\"");
    EXPECT_NE(r.out.find("\"host_path\":null", hello), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/HELLO.TXT"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// Entries that all claim the whole data area on one chain: the digests read
// no more than four times the image, as extraction writes no more; past
// that, said once, the files have none, and the listing goes on to the end.
TEST(JsonDigestBound, SharedChainsReadNoMoreThanTheBound) {
    TempDir dir;
    ImageBuilder b(geometry_160k());
    const std::uint16_t first = b.add_file(ImageBuilder::root, "REAL.BIN", pattern_bytes(4096, 12));
    const std::uint32_t whole = static_cast<std::uint32_t>(b.data_clusters()) * b.cluster_size();
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "SHARE%02d.BIN", i);
        b.add_entry(ImageBuilder::root, ImageBuilder::make_entry(name, 0x20, first, whole));
    }
    b.write(dir / "shared.img");
    const ProgramResult r = run_kelvane({"-l", "--json", "--hash=sha256", program_path(dir / "shared.img")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u + 61u + 1u) << "image, files, one message";
    std::size_t with_digest = 0;
    for (const std::string& line : lines)
        if (line.find("\"sha256\":\"") != std::string::npos) ++with_digest;
    // 160 KB: four times that is 640 KB, some four files of 155 KB.
    EXPECT_GE(with_digest, 4u);
    EXPECT_LE(with_digest, 5u);
    EXPECT_NE(r.out.find("\"sha256\":null"), std::string::npos);
    EXPECT_NE(r.err.find("no digests for this file and the rest"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

}  // namespace
