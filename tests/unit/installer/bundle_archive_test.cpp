/*
 * Runs unpack_bundle_archive on archives written with libzip and checks the files on disk, the
 * progress reports and the error texts. A test writes bundle.zip into its own temporary folder
 * with write_archive, in some cases patches the bytes with the header helpers and write_bytes,
 * then calls unpack, which fills progress_. The destination is not created beforehand, so a test
 * can also check that a failing call leaves none. Paths and progress_ are shared by all rounds of
 * one test, so a loop that compares them in full has to clear them between rounds.
 */
#include "installer/bundle_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::installer {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string data{};
    zip_int32_t method = ZIP_CM_STORE;
    zip_flags_t name_encoding = ZIP_FL_ENC_GUESS;
    bool encrypted = false;
};

using Progress = std::vector<std::pair<std::size_t, std::size_t>>;

// Owns a folder with a random name and deletes it with everything in it at the end. Copying is off
// because two owners would delete the same folder.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("korvale-bundle-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// On Windows a path made from char text is read in the system's narrow encoding, so UTF-8 names
// have to go through char8_t.
fs::path utf8_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Not ASSERT, which needs a void function. An unreadable file is recorded as a failure and
    // gives an empty string.
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ASSERT leaves this function but not the test, so callers wrap this and write_archive in
// ASSERT_NO_FATAL_FAILURE.
void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so the check below also catches a write that fails late.
    out.close();
    ASSERT_TRUE(out) << file;
}

void write_archive(const fs::path& file, const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_win32w_create(file.c_str(), 0, -1, &error);
    // ZIP_TRUNCATE drops the archive an earlier round left at the same path.
    zip_t* opened =
        source != nullptr ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    // The text belongs to the error object, so it is copied before zip_error_fini.
    const std::string open_error = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free.
    if (opened == nullptr) zip_source_free(source);
    ASSERT_NE(opened, nullptr) << open_error;
    // Each ASSERT below may return early; zip_discard then frees the archive without writing it.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, zip_discard);

    for (const auto& entry : entries) {
        // The last 0 leaves the buffer with the caller. libzip keeps only the pointer and reads
        // the data in zip_close, so entries must live until then.
        zip_source_t* data = zip_source_buffer(archive.get(), entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(data, nullptr) << zip_strerror(archive.get());
        const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), data, entry.name_encoding);
        if (index < 0) zip_source_free(data);
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive.get());
        const auto at = static_cast<zip_uint64_t>(index);
        ASSERT_EQ(zip_set_file_compression(archive.get(), at, entry.method, 0), 0)
            << zip_strerror(archive.get());
        if (entry.encrypted) {
            ASSERT_EQ(zip_file_set_encryption(archive.get(), at, ZIP_EM_TRAD_PKWARE, "secret"), 0)
                << zip_strerror(archive.get());
        }
    }
    ASSERT_EQ(zip_close(archive.get()), 0) << zip_strerror(archive.get());
    // A successful zip_close has already freed the archive, so discarding it as well would free it
    // twice.
    archive.release();  // closed
}

// Relative paths of every file and folder below the root, "/"-separated, folders ending with "/".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const auto relative = item.path().lexically_relative(root).generic_u8string();
        found.insert(std::string(relative.begin(), relative.end()) + (item.is_directory() ? "/" : ""));
    }
    return found;
}

// The fixed seed gives the same bytes in each run. They hardly compress, so deflated entries stay
// large too, and a shorter result equals the start of a longer one.
std::string pseudo_random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// "prefix", the number, "suffix" (built up in place: GCC 12 warns wrongly about chained + here).
std::string numbered(std::string prefix, std::size_t number, std::string_view suffix) {
    prefix.append(std::to_string(number)).append(suffix);
    return prefix;
}

const std::string local_signature = "PK\x03\x04";
const std::string central_signature = "PK\x01\x02";

// Offset of the header of the entry with this index, by its signature; the fixtures' data never holds one.
std::size_t header(const std::string& bytes, const std::string& signature, int index) {
    std::size_t at = bytes.find(signature);
    // Index 0 is the first match. Searching on from at + 1 skips the match just found.
    for (int i = 0; i < index && at != std::string::npos; ++i) at = bytes.find(signature, at + 1);
    // Throwing fails the test here; npos used as an offset would reach outside the string.
    if (at == std::string::npos) throw std::runtime_error("no such header");
    return at;
}

// The casts to unsigned char keep bytes from 0x80 up from turning negative: 2C 80 gives 0x802C.
unsigned get_le16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Overwrites in place without a bounds check, so at + width must lie within bytes.
void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Offset of the entry's data: after its local header, name and extra field.
std::size_t data_start(const std::string& bytes, int index) {
    const std::size_t local = header(bytes, local_signature, index);
    // Thirty fixed bytes, then the two lengths stored at 26 and 28. With a 10-byte name and no
    // extra field the data starts 40 bytes after the header's start.
    return local + 30 + get_le16(bytes, local + 26) + get_le16(bytes, local + 28);
}

class UnpackBundleArchive : public testing::Test {
protected:
    fs::path archive() const { return temp_.path() / "bundle.zip"; }
    // Below the temp folder, so anything written beside it shows up in the folder's tree.
    fs::path destination() const { return temp_.path() / "install"; }

    core::Result<void> unpack() {
        UnpackOptions options;
        // Appends without a lock, so the reports must not come from two threads at once.
        options.after_entry = [this](std::size_t done, std::size_t total) { progress_.emplace_back(done, total); };
        return unpack_bundle_archive(archive(), destination(), options);
    }

    TempFolder temp_;
    Progress progress_;
};

TEST_F(UnpackBundleArchive, WritesStoredAndDeflatedEntriesByteForByte) {
    // Sizes of 0, exactly 8192 and just past a multiple of it test the ends of block-wise copying.
    // There is no entry for content/ or content/fonts/, so unpacking has to create them.
    const std::vector<Entry> files = {
        {"VantorPlayer.exe", pseudo_random_bytes(100'000)},
        {"empty.txt", ""},
        {"content/fonts/big.txt", std::string(3 * 8192 + 17, 'k')},
        {"content/exactly-one-buffer.bin", pseudo_random_bytes(8192)},
        {"readme.txt", "Korvale\r\n"},
    };
    for (const zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE}) {
        SCOPED_TRACE(method);
        auto entries = files;
        for (auto& entry : entries) entry.method = method;
        ASSERT_NO_FATAL_FAILURE(write_archive(archive(), entries));
        // Otherwise files from the stored round could pass for those of the deflated one.
        fs::remove_all(destination());
        progress_.clear();

        const auto result = unpack();
        ASSERT_TRUE(result) << result.error().text();
        for (const auto& entry : files)
            EXPECT_EQ(read_bytes(destination() / entry.name), entry.data) << entry.name;
        EXPECT_EQ(progress_, (Progress{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    }
}

TEST_F(UnpackBundleArchive, ManyEntriesAreAllWrittenAndReportedInArchiveOrder) {
    // Enough entries for every worker, some larger than a copy buffer, stored and deflated mixed.
    std::vector<Entry> entries;
    Progress expected;
    constexpr std::size_t count = 240;
    for (std::size_t i = 0; i < count; ++i) {
        // Sizes and contents vary with i, so data written to the wrong file shows. For i = 13 this
        // gives pack1/asset13.bin with 13461 bytes of 'n', stored, and the report (14, 240).
        const std::string data = i % 3 == 0 ? pseudo_random_bytes(1000 + i * 1500)
                                            : std::string(500 + i * 997, static_cast<char>('a' + i % 26));
        entries.push_back({numbered(numbered("pack", i % 12, "/asset"), i, ".bin"), data,
                           i % 2 == 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE});
        expected.emplace_back(i + 1, count);
    }
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), entries));

    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();
    for (const auto& entry : entries) EXPECT_EQ(read_bytes(destination() / entry.name), entry.data) << entry.name;
    // The exact list is compared, so reports must come once per entry and with rising counts,
    // whichever entry is finished first.
    EXPECT_EQ(progress_, expected);
}

// The 63 entries give 61 files: 60 fillers and one file for the three spellings, since Windows
// file names ignore case. The fillers keep the three apart, and the replaced copies still count in
// the progress up to 63.
TEST_F(UnpackBundleArchive, TheLastEntryOfANameWinsWhateverItsCase) {
    std::vector<Entry> entries = {{"dup.txt", "first"}};
    for (std::size_t i = 0; i < 30; ++i) entries.push_back({numbered("filler", i, ".txt"), "x"});
    entries.push_back({"DUP.TXT", "second", ZIP_CM_DEFLATE});
    for (std::size_t i = 30; i < 60; ++i) entries.push_back({numbered("filler", i, ".txt"), "x"});
    entries.push_back({"Dup.txt", "last"});
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), entries));

    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(read_bytes(destination() / "dup.txt"), "last");
    EXPECT_EQ(tree(destination()).size(), 61U);
    ASSERT_EQ(progress_.size(), entries.size());
    EXPECT_EQ(progress_.back(), (std::pair<std::size_t, std::size_t>{entries.size(), entries.size()}));
}

// Entries after the damaged one may or may not be on disk; the test does not look at them.
TEST_F(UnpackBundleArchive, AFailingEntryStopsTheRestButEveryEarlierOneIsWritten) {
    std::vector<Entry> entries;
    constexpr std::size_t count = 120;
    constexpr int damaged = 71;  // stored, as every odd one
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({numbered("f", i, ".txt"), std::string(20'000 + i, 'q'),
                           i % 2 == 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE});
    }
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), entries));
    std::string bytes = read_bytes(archive());
    // 'q' becomes 'Q', so the length stays right and just the checksum fails.
    bytes[data_start(bytes, damaged) + 100] ^= 0x20;  // a stored entry: its data is the text itself
    ASSERT_NO_FATAL_FAILURE(write_bytes(archive(), bytes));

    const auto result = unpack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "CRC error");
    for (int i = 0; i < damaged; ++i) {
        EXPECT_EQ(read_bytes(destination() / entries[i].name), entries[i].data) << entries[i].name;
    }
    Progress expected;
    // Entries 0 to 70 are reported as 1 to 71; the damaged one gets no report.
    for (std::size_t i = 1; i <= damaged; ++i) expected.emplace_back(i, count);
    EXPECT_EQ(progress_, expected);
}

TEST_F(UnpackBundleArchive, FolderEntriesCreateFoldersEvenWhenEmpty) {
    // A closing backslash marks a folder as a slash does, and deep/ is created without an entry of
    // its own: three entries, four folders.
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {{"content/"}, {R"(tools\)"}, {"deep/er/"}}));
    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(tree(destination()), (std::set<std::string>{"content/", "tools/", "deep/", "deep/er/"}));
    EXPECT_EQ(progress_, (Progress{{1, 3}, {2, 3}, {3, 3}}));
}

// A skipped entry keeps its place in the count but is not reported. Of nine names only the second
// and the last are written, hence (2, 9) and (9, 9).
TEST_F(UnpackBundleArchive, SkipsHostileNamesUnreportedAndWritesTheRest) {
    // Checked first so that the same checks at the end speak about this run alone.
    ASSERT_FALSE(fs::exists(R"(C:\korvale-hostile.dll)"));
    ASSERT_FALSE(fs::exists(R"(\korvale-hostile-root.dll)"));
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {
                                                         {R"(..\evil.dll)", "evil"},
                                                         {"good/a.txt", "a"},
                                                         {R"(C:\korvale-hostile.dll)", "evil"},
                                                         {"C:korvale-hostile.dll", "evil"},
                                                         {R"(\korvale-hostile-root.dll)", "evil"},
                                                         {"/korvale-hostile-root.dll", "evil"},
                                                         {R"(a\..\..\evil2.dll)", "evil"},
                                                         {"a/../../evil3.dll", "evil"},
                                                         {"b.txt", "b"},
                                                     }));
    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();

    // Listing the whole temporary folder also shows a file written one level above the
    // destination. There must be no install/a/ either, although two of the skipped names begin
    // with that folder.
    EXPECT_EQ(tree(temp_.path()), (std::set<std::string>{"bundle.zip", "install/", "install/good/",
                                                         "install/good/a.txt", "install/b.txt"}));
    EXPECT_FALSE(fs::exists(R"(C:\korvale-hostile.dll)"));
    EXPECT_FALSE(fs::exists(R"(\korvale-hostile-root.dll)"));
    EXPECT_EQ(progress_, (Progress{{2, 9}, {9, 9}}));
}

TEST_F(UnpackBundleArchive, ResolvesInnerParentStepsWithoutLeavingTheirFolders) {
    // The second name goes down two levels, back up two and ends as z/c.txt. Neither a/ nor x/ may
    // be left on disk.
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {{R"(a\..\b.txt)", "b"}, {"x/y/../../z/c.txt", "c"}}));
    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(tree(destination()), (std::set<std::string>{"b.txt", "z/", "z/c.txt"}));
    EXPECT_EQ(read_bytes(destination() / "b.txt"), "b");
    EXPECT_EQ(progress_, (Progress{{1, 2}, {2, 2}}));
}

TEST_F(UnpackBundleArchive, ReplacesExistingFilesAndKeepsOthers) {
    fs::create_directories(destination() / "bin");
    // Longer than the new content, so old bytes left at the end would show in the comparison.
    ASSERT_NO_FATAL_FAILURE(write_bytes(destination() / "bin" / "client.dll", std::string(20'000, 'o')));
    ASSERT_NO_FATAL_FAILURE(write_bytes(destination() / "old-only.txt", "stays"));
    ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {{"bin/client.dll", "new", ZIP_CM_DEFLATE}}));

    const auto result = unpack();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(read_bytes(destination() / "bin" / "client.dll"), "new");
    EXPECT_EQ(read_bytes(destination() / "old-only.txt"), "stays");
}

TEST_F(UnpackBundleArchive, DecodesNamesAsUtf8OnlyWhenFlaggedElseAsCodePage437) {
    struct Case {
        std::string stored;
        bool utf8_flag;
        std::string written;
    };
    // Byte 0x81 is "ü" in code page 437, which is C3 BC in UTF-8.
    const std::vector<Case> cases = {
        {"caf\xC3\xA9.txt", true, "caf\xC3\xA9.txt"},
        {"\x81.txt", false, "\xC3\xBC.txt"},
        // Valid UTF-8 without the flag is still code page 437: "├⌐".
        {"\xC3\xA9.txt", false, "\xE2\x94\x9C\xE2\x8C\x90.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The writer refuses valid UTF-8 as code page 437, so unflagged names are patched in over a stand-in.
        const std::string added = c.utf8_flag ? c.stored : std::string(c.stored.size(), '\x81');
        const zip_flags_t encoding = c.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {{added, "data", ZIP_CM_STORE, encoding}}));
        std::string bytes = read_bytes(archive());
        const std::size_t local = header(bytes, local_signature, 0);
        const std::size_t central = header(bytes, central_signature, 0);
        // The new name is as long as the one that was added, so the length fields and all offsets
        // stay right. It begins 30 bytes into the local header and 46 into the central one.
        bytes.replace(local + 30, added.size(), c.stored);
        bytes.replace(central + 46, added.size(), c.stored);
        ASSERT_NO_FATAL_FAILURE(write_bytes(archive(), bytes));
        // Bit 11 of the flags marks a UTF-8 name. It is checked in both headers so that each case
        // really tests what its utf8_flag says.
        ASSERT_EQ((get_le16(bytes, local + 6) & 0x800) != 0, c.utf8_flag);
        ASSERT_EQ((get_le16(bytes, central + 8) & 0x800) != 0, c.utf8_flag);
        fs::remove_all(destination());

        const auto result = unpack();
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(tree(destination()), std::set<std::string>{c.written});
        EXPECT_EQ(read_bytes(destination() / utf8_path(c.written)), "data");
    }
}

TEST_F(UnpackBundleArchive, FailsOnDamagedEntriesAfterWritingTheEarlierOnes) {
    const std::string payload = "payload-0123456789-payload-0123456789-" + std::string(500, 'p');
    struct Case {
        std::string what;
        zip_int32_t method;
        // Patches the archive's bytes; the damaged entry is the second one.
        std::function<void(std::string& bytes)> patch;
        std::string error;
    };
    // Sets the uncompressed size in both headers alike, so they agree with each other and differ
    // only from the 538 bytes of data.
    const auto set_size = [](std::string& bytes, std::uint32_t size) {
        put_le(bytes, header(bytes, local_signature, 1) + 22, size, 4);
        put_le(bytes, header(bytes, central_signature, 1) + 24, size, 4);
    };
    const auto size = static_cast<std::uint32_t>(payload.size());
    // The stored flip turns an 'a' into 'A'. The deflated flip has to leave a stream that still
    // decodes, to other bytes, for the result to be a CRC error, so another payload may need
    // another position.
    const std::vector<Case> cases = {
        {"a flipped stored byte", ZIP_CM_STORE,
         [&](std::string& bytes) { bytes[data_start(bytes, 1) + 5] ^= 0x20; }, "CRC error"},
        {"a flipped deflated byte", ZIP_CM_DEFLATE,
         [&](std::string& bytes) { bytes[data_start(bytes, 1) + 3] ^= 0x5A; }, "CRC error"},
        {"a declared size below the data", ZIP_CM_STORE,
         [&](std::string& bytes) { set_size(bytes, size - 1); },
         "entry data is longer than its declared size"},
        {"a declared size above the data", ZIP_CM_STORE,
         [&](std::string& bytes) { set_size(bytes, size + 1); }, "Zip archive inconsistent"},
        {"an unsupported method", ZIP_CM_STORE,
         [&](std::string& bytes) {
             // The method is changed in both headers; the data itself stays stored.
             put_le(bytes, header(bytes, local_signature, 1) + 8, ZIP_CM_BZIP2, 2);
             put_le(bytes, header(bytes, central_signature, 1) + 10, ZIP_CM_BZIP2, 2);
         },
         "Compression method not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            write_archive(archive(), {{"first.txt", "first"}, {"second.bin", payload, c.method}}));
        std::string bytes = read_bytes(archive());
        c.patch(bytes);
        ASSERT_NO_FATAL_FAILURE(write_bytes(archive(), bytes));
        // Makes sure that first.txt comes from this round.
        fs::remove_all(destination());
        progress_.clear();

        const auto result = unpack();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_EQ(read_bytes(destination() / "first.txt"), "first");
        EXPECT_EQ(progress_, (Progress{{1, 2}}));
    }
}

TEST_F(UnpackBundleArchive, FailsOnAnEncryptedEntry) {
    // The 1 asks about encrypting: without that in the libzip build the archive could not be
    // written at all.
    ASSERT_TRUE(zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1));
    ASSERT_NO_FATAL_FAILURE(
        write_archive(archive(), {{"first.txt", "first"},
                                  {"secret.txt", "secret data", ZIP_CM_STORE, ZIP_FL_ENC_GUESS, true},
                                  {"third.txt", "third"}}));
    const auto result = unpack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "No password provided");
    // The third entry is intact but follows the failing one, so it must not be written.
    EXPECT_EQ(tree(destination()), std::set<std::string>{"first.txt"});
    EXPECT_EQ(progress_, (Progress{{1, 3}}));
}

TEST_F(UnpackBundleArchive, FailsOnAFileThatIsNoArchive) {
    struct Case {
        std::string what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"an HTML page", "<html><body>Not here</body></html>"},
        {"a ZIP signature and nothing else", "PK\x03\x04 and then nothing of an archive"},
        {"an empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_bytes(archive(), c.bytes));
        const auto result = unpack();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "Not a zip archive");
        // An archive that cannot be opened must leave no destination folder and no reports.
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_TRUE(progress_.empty());
    }
}

TEST_F(UnpackBundleArchive, NamesThePathThatCouldNotBeCreated) {
    struct Case {
        std::string entry;
        std::string failing;  // below the destination
    };
    // First a folder stands where the file should go, so the error names the entry's own path.
    // Then a file stands where a parent folder should be, and the error names that parent, not
    // inner.txt.
    const std::vector<Case> cases = {
        {"taken", "taken"},
        {"plain/inner.txt", "plain"},
    };
    fs::create_directories(destination() / "taken");
    ASSERT_NO_FATAL_FAILURE(write_bytes(destination() / "plain", "a file, not a folder"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_NO_FATAL_FAILURE(write_archive(archive(), {{c.entry, "data"}}));
        const auto result = unpack();
        ASSERT_FALSE(result);
        const std::string prefix = "creating " + (destination() / c.failing).string() + ": ";
        // The system's own text follows the prefix and can vary, so it only has to be there.
        EXPECT_EQ(result.error().text().substr(0, prefix.size()), prefix);
        EXPECT_GT(result.error().text().size(), prefix.size());
    }
}

TEST_F(UnpackBundleArchive, FailsOnAMissingFile) {
    const auto result = unpack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "No such file");
    EXPECT_FALSE(fs::exists(destination()));
}

}  // namespace
}  // namespace korvale::installer
