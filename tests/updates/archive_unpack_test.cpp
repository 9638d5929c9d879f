// Unpacking release archives: a well-formed bundle, and archives that try to write
// outside the folder they are unpacked into, or are not what they claim.
#include "updates/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bundle_fixtures.h"

namespace velmor::updates {
namespace {

using namespace testing;

using Tree = std::map<std::string, std::string>;

// The tests write archives entry by entry, unpack them into scratch folders and compare the
// resulting trees, modes and messages with exact expectations. This helper turns a result into
// text, "ok" or the error's message, and also checks that each failure it sees is of the io kind.
// Two builders below make input that make_archive cannot: gzip without a tar inside, and an
// archive cut short. The last test keeps a folder next to the unpacking target and checks after
// each archive, accepted or refused, that nothing there changed.
std::string unpack(const std::vector<std::uint8_t>& archive, const fs::path& into) {
  auto unpacked = unpack_bundle_archive(archive, into);
  if (unpacked) return "ok";
  EXPECT_EQ(unpacked.error().kind, UpdaterErrorKind::io);
  return unpacked.error().message;
}

// Gzip around bytes that are no tar header.
std::vector<std::uint8_t> gzip_of_text() {
  struct archive* a = archive_write_new();
  // libarchive writes into this fixed buffer, so it is sized beforehand and must not be
  // reallocated until the archive is closed. 64 KiB is ample for 2048 equal bytes.
  std::vector<std::uint8_t> out(1 << 16);
  size_t used = 0;
  archive_write_add_filter_gzip(a);
  // The raw format writes the entry's data with no header around it, so a reader finds valid gzip
  // and then no tar.
  archive_write_set_format_raw(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  // The raw writer takes regular files only.
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  // Four tar blocks of 512 bytes: the reader gets a whole block to reject as a header and does not
  // merely run out of input.
  const std::string text(2048, 'z');
  archive_write_data(a, text.data(), text.size());
  archive_entry_free(e);
  // Closing flushes the gzip filter, so `used` is final only from here on and the cut to size has
  // to come after it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// An archive cut in the middle of a large file's data.
std::vector<std::uint8_t> truncated_archive(const std::string& path) {
  std::string big(1 << 20, '\0');
  // Varied bytes, beginning 0, 187, 119, 51, because a megabyte of one value would shrink to
  // almost nothing and leave little data to cut into.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto whole = make_archive({file(path, big)});
  // The file's data makes up nearly the whole archive, its header and the end blocks very little,
  // so the middle falls inside the data.
  whole.resize(whole.size() / 2);
  return whole;
}

TEST(UnpackBundleArchive, ABundleLandsWithoutItsTopFolderKeepingModesAndTimes) {
  TempFolder scratch;
  const fs::path out = scratch / "out";
  fs::create_directory(out);
  const auto archive = make_archive({
      folder("Velmor.app/", 0755),
      folder("Velmor.app/Contents/", 0750),
      file("Velmor.app/Contents/MacOS/velmor", "#!/bin/sh\n", 04755),  // an implied folder on the way
      file("Velmor.app/Contents/Info.plist", "<plist/>", 0600),
      symlink("Velmor.app/Contents/Current", "MacOS"),
      symlink("Velmor.app/Contents/MacOS/up", "../Info.plist"),
      hardlink("Velmor.app/Contents/MacOS/twin", "Velmor.app/Contents/MacOS/velmor"),
      folder("Velmor.app/Contents/Empty/", 0555),
  });
  ASSERT_EQ(unpack(archive, out), "ok");
  // Finds the process's umask without setting it, which umask() itself cannot do: a new folder
  // gets 0777 less the mask, so a probe of mode 0755 gives 022.
  const mode_t mask = [] {
    struct stat st {};
    const TempFolder scratch;
    fs::create_directory(scratch / "probe");
    ::stat((scratch / "probe").c_str(), &st);
    return static_cast<mode_t>(~st.st_mode & 0777);
  }();
  std::ostringstream implied;
  implied << "folder " << std::oct << (0777 & ~mask);
  // contents() leaves out the root itself, which is why the target folder's mode and time are
  // checked separately below. A link is listed by its target, without a mode.
  EXPECT_EQ(contents(out), (Tree{
                               {"Contents", "folder 750"},
                               {"Contents/Current", "link MacOS"},
                               {"Contents/Empty", "folder 555"},
                               {"Contents/Info.plist", "file 600 <plist/>"},
                               {"Contents/MacOS", implied.str()},
                               {"Contents/MacOS/twin", "file 755 #!/bin/sh\n"},  // set-user-id dropped
                               {"Contents/MacOS/up", "link ../Info.plist"},
                               {"Contents/MacOS/velmor", "file 755 #!/bin/sh\n"},
                           }));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the top folder's entry gives the target folder its mode
  // 1700000000 is the default time of an Entry. A folder that had just been made or written to
  // would show the present time.
  EXPECT_EQ(st.st_mtime, 1700000000);
  ASSERT_EQ(::stat((out / "Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  ASSERT_EQ(::stat((out / "Contents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);  // set after its files were written
  EXPECT_EQ(::stat((out / "Contents/MacOS/twin").c_str(), &st), 0);
  // Two names for one file: the tree above would look the same if the twin were a separate copy.
  EXPECT_EQ(st.st_nlink, 2u);
}

// The archive's modes are the publisher's: nothing unpacked is writable by group or
// others, and the bundle's folder is 0755 even without an entry of its own.
TEST(UnpackBundleArchive, NothingIsWritableButByItsOwner) {
  TempFolder scratch;
  // With no mask, the missing write bits below can only be the unpacking's work: 0777 becomes 0755
  // and 0666 becomes 0644. The mask belongs to the whole process, so it is restored before the
  // first assertion that could leave the test early.
  const mode_t old_mask = ::umask(0);
  const auto unpacked = unpack_bundle_archive(make_archive({
                                                  folder("Velmor.app/Contents/", 0777),
                                                  file("Velmor.app/Contents/MacOS/velmor", "p", 0777),
                                                  file("Velmor.app/Contents/Info.plist", "i", 0666),
                                              }),
                                              scratch.path());
  ::umask(old_mask);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(contents(scratch.path()), (Tree{{"Contents", "folder 755"},
                                            {"Contents/MacOS", "folder 755"},
                                            {"Contents/MacOS/velmor", "file 755 p"},
                                            {"Contents/Info.plist", "file 644 i"}}));
  struct stat st {};
  ASSERT_EQ(::stat(scratch.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // mkdtemp made it 0700
}

TEST(UnpackBundleArchive, LimitsOnEntriesAndUnpackedBytes) {
  // Three entries, as the top folder counts too, and 600 + 400 = 1000 bytes. The cases show that
  // both limits are inclusive: exactly 1000 bytes and 3 entries pass, one less of either is
  // refused.
  const auto archive = make_archive({folder("Velmor.app/"), file("Velmor.app/a", std::string(600, 'a')),
                                     file("Velmor.app/b", std::string(400, 'b'))});
  struct Case {
    UnpackLimits limits;
    std::string outcome;
  } cases[] = {
      {{1000, 3}, "ok"},
      {{999, 3}, "the update archive unpacks to more than its limit"},
      {{1000, 2}, "the update archive has more entries than its limit"},
  };
  for (const auto& c : cases) {
    TempFolder scratch;
    auto unpacked = unpack_bundle_archive(archive, scratch.path(), c.limits);
    EXPECT_EQ(unpacked ? "ok" : unpacked.error().message, c.outcome) << c.limits.bytes << " " << c.limits.entries;
  }
  // The default: a multiple of the archive, between a floor and a cap.
  EXPECT_EQ(unpack_byte_limit(1000), unpack_size_floor);
  // 100 MiB stands for the middle range, where the multiple applies unchanged; the 1 TiB below is
  // beyond the cap.
  EXPECT_EQ(unpack_byte_limit(100u << 20), (100u << 20) * unpack_size_multiple);
  EXPECT_EQ(unpack_byte_limit(std::size_t{1} << 40), unpack_size_cap);
  // A few KB of gzip that declare far more than that.
  TempFolder scratch;
  // One byte more than the floor. Zeros compress so well that the archive's own size leaves the
  // default limit at the floor, so that one byte is enough for a refusal.
  const std::string zeros((unpack_size_floor) + 1, '\0');
  auto bomb = unpack_bundle_archive(make_archive({file("Velmor.app/zeros", zeros)}), scratch.path());
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "the update archive unpacks to more than its limit");
  // The top folder is dropped in unpacking, so the file would have been directly in the scratch
  // folder.
  EXPECT_FALSE(fs::exists(scratch / "zeros"));
}

// Paths are chosen to reach the sibling folder if followed: "../../outside" from bundle/Contents
// is the scratch folder's "outside". A link's target is judged along its whole way: "a/../.." from
// the bundle's top goes one level down, back to the top, then above it, and is refused although it
// starts inside.
TEST(UnpackBundleArchive, HostileAndBrokenArchivesWriteNothingOutside) {
  // An ordinary path, so that the cases using it fail for the archive's form and not for the
  // entry's name.
  const std::string plain = "Velmor.app/Contents/MacOS/velmor";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    std::string outcome;  // "ok", the whole message, or its start followed by "..."
    // Not compared for a refused archive, so those cases leave it out.
    Tree unpacked = {};   // when it succeeds
  } cases[] = {
      {"traversal", make_archive({file("Velmor.app/../../outside/evil", "x")}),
       R"(the archive entry "Velmor.app/../../outside/evil" leads outside the bundle)"},
      {"traversal in the first component", make_archive({file("../outside/evil", "x")}),
       R"(the archive entry "../outside/evil" leads outside the bundle)"},
      {"absolute path", make_archive({file("/outside/evil", "x")}),
       R"(the archive entry "/outside/evil" has an absolute path)"},
      {"symbolic link climbing out", make_archive({symlink("Velmor.app/Contents/up", "../../outside")}),
       R"(the symbolic link "Contents/up" leads outside the bundle)"},
      {"symbolic link to an absolute path", make_archive({symlink("Velmor.app/etc", "/etc")}),
       R"(the symbolic link "etc" leads outside the bundle)"},
      {"symbolic link climbing after a name", make_archive({folder("Velmor.app/a/"), symlink("Velmor.app/l", "a/../..")}),
       R"(the symbolic link "l" leads outside the bundle)"},
      {"hard link climbing out", make_archive({hardlink("Velmor.app/h", "Velmor.app/../../outside/victim")}),
       R"(the hard link "h" to "Velmor.app/../../outside/victim" leads outside the bundle)"},
      {"hard link to an absolute path", make_archive({hardlink("Velmor.app/h", "/etc/passwd")}),
       R"(the hard link "h" to "/etc/passwd" has an absolute path)"},
      {"hard link to a symbolic link", make_archive({symlink("Velmor.app/Contents/l", "../x"), hardlink("Velmor.app/h", "Velmor.app/Contents/l")}),
       R"(the hard link "h" does not lead to a file in the bundle)"},
      {"hard link to nothing", make_archive({hardlink("Velmor.app/h", "Velmor.app/missing")}),
       R"(the hard link "h" does not lead to a file in the bundle)"},
      {"planted symbolic link, then written through",
       make_archive({symlink("Velmor.app/Contents", "."), file("Velmor.app/Contents/evil", "x")}),
       R"(the archive would write through the symbolic link "Contents")"},
      {"planted symbolic link, then a folder through it",
       make_archive({symlink("Velmor.app/Contents", "."), folder("Velmor.app/Contents/MacOS/")}),
       R"(the archive would write through the symbolic link "Contents")"},
      {"device file", make_archive({Entry{Entry::Kind::device, "Velmor.app/null", "", 0666}}),
       R"(the archive entry "Velmor.app/null" is not a file, folder or link)"},
      {"FIFO", make_archive({Entry{Entry::Kind::fifo, "Velmor.app/pipe", "", 0644}}),
       R"(the archive entry "Velmor.app/pipe" is not a file, folder or link)"},
      {"an entry in the place of a folder", make_archive({folder("Velmor.app/Contents/"), file("Velmor.app/Contents", "x")}),
       R"(an entry would replace the folder "Contents")"},
      {"a file as the top entry", make_archive({file("velmor", "x")}), "the archive's top entry is not a folder"},
      {"not gzip", make_archive({file(plain, "x")}, Compression::none), "the update archive is not gzip-compressed"},
      {"not tar", gzip_of_text(), "the update archive cannot be read: ..."},
      {"truncated", truncated_archive(plain), "the update archive cannot be read: ..."},
      {"empty", make_archive({folder("Velmor.app/")}), "the update archive holds no bundle"},
      {"a top folder of another name", make_archive({file("Other.app/Contents/MacOS/velmor", "x")}), "ok",
       {{"Contents", "folder 755"}, {"Contents/MacOS", "folder 755"}, {"Contents/MacOS/velmor", "file 644 x"}}},
      {"a leading ./ nests the bundle", make_archive({file("./Velmor.app/Contents/x", "x")}), "ok",
       {{"Velmor.app", "folder 755"}, {"Velmor.app/Contents", "folder 755"}, {"Velmor.app/Contents/x", "file 644 x"}}},
      {"a link replaced by a file is not followed",
       make_archive({symlink("Velmor.app/l", "target"), file("Velmor.app/l", "x")}), "ok", {{"l", "file 644 x"}}},
  };
  for (const auto& c : cases) {
    TempFolder scratch;
    const fs::path out = scratch / "bundle", outside = scratch / "outside";
    fs::create_directories(out / "x");  // "../x" from the bundle's folder
    write_file(outside / "victim", "victim", fs::perms(0644));
    // The target must start empty, since the accepted cases compare its whole tree.
    fs::remove(out / "x");

    const std::string outcome = unpack(c.archive, out);
    if (c.outcome.ends_with("...")) {
      // Drops the three dots and compares the rest as a beginning; what follows it in the message
      // is left open.
      EXPECT_TRUE(outcome.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    if (c.outcome == "ok") {
      EXPECT_EQ(contents(out), c.unpacked) << c.name;
    }
    // The 3 are "bundle", "outside" and "outside/victim". The count is relative to the bundle
    // because a refused archive may have left earlier entries in it: with one entry unpacked, the
    // scratch folder must hold four.
    EXPECT_EQ(contents(scratch.path()).size(), contents(out).size() + 3) << c.name << ": written outside";
    // The count alone would miss a victim that was overwritten or given another mode; this
    // compares its bytes and mode as well.
    EXPECT_EQ(contents(outside), (Tree{{"victim", "file 644 victim"}})) << c.name;
  }
}

}  // namespace
}  // namespace velmor::updates
