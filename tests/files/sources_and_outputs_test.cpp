/*
 * Runs the byte sources and outputs on memory, files, devices, pipes and links, mostly in a
 * temporary folder. The fixture holds the folder, the log and the I/O parameters with their
 * progress monitor, and can run one check on four kinds of source holding the same bytes. Output
 * files go through create, write and commit, and the tests look at the disk between these steps or
 * after them. The later tests cover names from outside, which are given together with the folder
 * they must stay in. Shell tools confirm results independently of the code under test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/hash/hash_file.h"
#include "files/fs/file_sys.h"
#include "files/io/buffered_output.h"
#include "files/io/buffered_source.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "files/io/memory_data.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "files/io/transfer_counters.h"
#include "runtime/progress_monitor.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Complementing a byte twice restores it, so one function serves both directions. With works set
// to false the bytes are still changed, and only the result tells of the failure.
struct Inverter : DataTransform {
  bool decryptInPlace(MutableBytes bytes, LogBase& log) override { return encryptInPlace(bytes, log); }

  bool encryptInPlace(MutableBytes bytes, LogBase&) override {
    for (uint8_t& byte : bytes) byte = ~byte;
    return works;
  }

  bool works = true;
};

// The members are made in the order they are declared, so monitor must stay above io, which is
// built from it.
class SourcesAndOutputs : public testing::Test {
protected:
  // The same bytes from memory, from a file, and from a range of each.
  template <class Check>
  void withEverySource(const DataBuffer& bytes, Check check) {
    // An ASSERT that fails in here leaves this function only, not the test that called it.
    _qvMemoryDataSource memory{bytes.view()};
    check(memory);

    _qvFileDataSource file;
    ASSERT_TRUE(file.openDataSourceFile(folder.write("whole", bytes.text()), log));
    check(file);

    // A range that strays over either edge would give out a < or a >, which no check expects. The
    // offset 3 below skips the opening padding.
    const std::string padded = "<<<" + std::string{bytes.text()} + ">>>";
    MemoryData data;
    data.setDataFromMemory(asBytes(padded));
    MemDataObjSource memoryRange{data, 3, bytes.size()};
    check(memoryRange);

    // This replaces the contents of data, so memoryRange must have been checked before it.
    ASSERT_TRUE(data.setDataFromFile(folder.write("padded", padded), log));
    MemDataObjSource fileRange{data, 3, bytes.size()};
    check(fileRange);
  }

  TempFolder folder;
  TestLog log;
  ProgressMonitor monitor;
  _qvIoParams io{monitor};
};

}  // namespace

TEST_F(SourcesAndOutputs, EverySourceCopiesSeeksAndEndsAlike) {
  const DataBuffer bytes = patternBytes(3 * _qvDataSource::chunkSize);
  withEverySource(bytes, [&](_qvDataSource& source) {
    DataBuffer copy;
    OutputDataBuffer output{copy};
    EXPECT_EQ(source.getSize(), bytes.size());
    ASSERT_TRUE(source.copyNToOutput(output, 200'000, io, log));
    // Skipping ten bytes and going back ten leaves the position at 200,000, so the next copy joins
    // on without a gap.
    ASSERT_TRUE(source.discardBytes(10, io, log));
    ASSERT_TRUE(source.seekRelative(-10, log));
    ASSERT_TRUE(source.copyToOutput(output, io, log));
    EXPECT_TRUE(copy == bytes);
    EXPECT_TRUE(source.endOfStream());

    ASSERT_TRUE(source.rewind(log));
    // One byte more than the source holds must fail, not end quietly with a short copy.
    EXPECT_FALSE(source.copyNToOutput(output, bytes.size() + 1, io, log));
    EXPECT_TRUE(log.says("Data source did not contain the full amount expected."));
  });
}

TEST_F(SourcesAndOutputs, AMarkerIsFoundAcrossChunks) {
  DataBuffer bytes;
  // The marker's P and K are the last two bytes of the first chunk and its other two open the
  // second, so the position after it is the chunk size plus 2. The run of P before it offers a
  // false start at each byte.
  bytes.appendCharN('P', _qvDataSource::chunkSize - 2);
  bytes.appendStr("PK\x03\x04 and PK\x03");
  withEverySource(bytes, [&](_qvDataSource& source) {
    // This is PK\x03\x04 read as a little-endian number.
    ASSERT_TRUE(source.scanPastMarker32(0x04034b50, io, log));
    EXPECT_EQ(source.getPosition(), _qvDataSource::chunkSize + 2);
    // What is left ends in PK\x03, three of the four bytes, which must not count as a match.
    EXPECT_FALSE(source.scanPastMarker32(0x04034b50, io, log));
  });
}

TEST_F(SourcesAndOutputs, ObserversSeeStoredBytesAndTransformsSeeAll) {
  const DataBuffer plain = patternBytes(100'001);
  Inverter inverter;
  DataBuffer stored;
  DataBuffer observed;
  const auto observe = [&](ByteView bytes) { observed.append(bytes); };

  OutputDataBuffer output{stored};
  output.setTransform(&inverter);
  output.setObserver(observe);
  // One byte goes first, so that the transform and the observer must carry on correctly over
  // writes of uneven size.
  ASSERT_TRUE(output.writeBytes(plain.view().first(1), io, log));
  ASSERT_TRUE(output.writeBytes(plain.view().subspan(1), io, log));
  EXPECT_EQ(stored[0], static_cast<uint8_t>(~plain[0]));
  // On writing, the observer runs after the transform; on reading, below, it runs before it. Both
  // times it sees the stored form.
  EXPECT_TRUE(observed == stored);

  DataBuffer decrypted;
  observed.clear();
  _qvMemoryDataSource source{stored.view()};
  source.setTransform(&inverter);
  source.setObserver(observe);
  ASSERT_TRUE(source.readToEnd(decrypted, io, log));
  EXPECT_TRUE(decrypted == plain);
  EXPECT_TRUE(observed == stored);

  // From here the transform reports failure, which must reach the caller of a read and of a write,
  // and which the output remembers.
  inverter.works = false;
  ASSERT_TRUE(source.rewind(log));
  EXPECT_FALSE(source.readToEnd(decrypted, io, log));
  EXPECT_FALSE(output.writeString("x", io, log));
  EXPECT_TRUE(output.writeFailed());
}

TEST_F(SourcesAndOutputs, ChunksAreLentCountedAndAbortable) {
  const DataBuffer bytes = patternBytes(4 * _qvDataSource::chunkSize);
  _qvMemoryDataSource source{bytes.view()};
  source.setProgressMode(true);
  // The expected total is set before reading, and resetting starts the consumed amount that the
  // callback checks.
  monitor.progressReset(std::ssize(bytes));

  int chunks = 0;
  const auto abortAtOnce = [&](ByteView chunk) {
    // The chunk points into the source's own memory, so nothing was copied, and it has been
    // counted before the callback sees it.
    EXPECT_EQ(chunk.data(), bytes.data());
    EXPECT_EQ(monitor.getAmountConsumed(), std::ssize(chunk));
    monitor.requestAbort();
    // This is true, so it is the requested abort that stops the reading and not the callback's
    // answer.
    return ++chunks > 0;
  };
  EXPECT_FALSE(source.forEachChunk(abortAtOnce, io, log));
  EXPECT_EQ(chunks, 1);
  EXPECT_TRUE(log.says("Source read aborted by application callback."));
}

TEST_F(SourcesAndOutputs, AFileIsHashedAndATransferCounted) {
  const DataBuffer bytes = patternBytes(300'000);
  const std::string path = folder.write("file", bytes.text());
  const std::optional<Digest> digest = FileSys::hashFile(HashId::Sha256, path, &monitor, log);
  ASSERT_TRUE(digest);
  // sha256sum prints 64 hex digits and then the file's name, which is cut off.
  EXPECT_EQ(toHex(*digest), runPeer("sha256sum " + path).substr(0, 64));
  EXPECT_EQ(monitor.getAmountConsumed(), std::ssize(bytes));

  TransferCounters counters;
  // The total is twice what will be written, so one full write is 50 percent. The output keeps
  // nothing, but its observer is still called.
  counters.resetProgressCounters(2 * bytes.size());
  OutputNull output;
  output.setObserver([&](ByteView written) { counters.add(written.size()); });
  ASSERT_TRUE(output.writeBytes(bytes, io, log));
  EXPECT_EQ(counters.percentDone(), 50u);
}

TEST_F(SourcesAndOutputs, RangesOutsideTheDataFail) {
  MemoryData data;
  ASSERT_TRUE(data.setDataFromFile(folder.write("ten", "0123456789"), log));
  EXPECT_EQ(asText(*data.getMemData64(7, 3, log)), "789");
  // This call shortens a count that is too long, where getMemData64 refuses it: 7 + 4 is 11,
  // beyond the ten bytes.
  EXPECT_EQ(asText(*data.getMemDataUpTo(2, 100, log)), "23456789");
  EXPECT_FALSE(data.getMemData64(7, 4, log));
  // Offset and count add up to 2^64, which wraps to 0, so a check of their plain sum would let
  // this through. The source below wraps likewise, to 4.
  EXPECT_FALSE(data.getMemData64(2, UINT64_MAX - 1, log));

  DataBuffer bytes;
  EXPECT_FALSE(MemDataObjSource(data, UINT64_MAX, 5).readToEnd(bytes, io, log));
  EXPECT_FALSE(MemDataObjSource(data, 5, 6).readToEnd(bytes, io, log));
}

TEST_F(SourcesAndOutputs, ABufferOverwritesFillsGapsAndResets) {
  DataBuffer bytes{asBytes("kept")};
  OutputDataBuffer output{bytes};
  // Writing starts after "kept", but seeking counts from the start of the whole buffer: abc lands
  // at 4 to 6, and XY at 6 then replaces the c.
  ASSERT_TRUE(output.writeString("abc", io, log) && output.seekAbsolute(6, log) &&
              output.writeString("XY", io, log));
  // The data ends at 8, so seeking to 10 leaves a gap of two bytes that is filled with zeros.
  ASSERT_TRUE(output.seekAbsolute(10, log) && output.writeString("!", io, log));
  EXPECT_EQ(bytes.text(), std::string_view("keptabXY\0\0!", 11));
  // Resetting cuts back to what the buffer held when the output was made, not to nothing.
  ASSERT_TRUE(output.resetOutput(log));
  EXPECT_EQ(bytes.text(), "kept");
}

TEST_F(SourcesAndOutputs, BufferingKeepsTheOrderAndReportsFailure) {
  const DataBuffer bytes = patternBytes(400'000);
  _qvMemoryDataSource source{bytes.view()};
  BufferedSource in{source, io, log};
  std::string copy;
  OutputString target{copy};
  BufferedOutput out{target, io, log};

  DataBuffer piece = patternBytes(70'000);
  // Single bytes and blocks share the same buffers, so bytes must not overtake one another when
  // the kind of call changes. The 330,000 left are no multiple of 70,000, so the count each read
  // returns has to be respected.
  for (int i = 0; i < 70'000; ++i) out.putByte(in.getByte());
  while (!in.atEnd()) ASSERT_TRUE(out.writeBytes(piece.view().first(in.readBytes(piece)), io, log));
  // Bytes may still wait in the buffer, so the copy is complete only after this.
  ASSERT_TRUE(out.flush());
  EXPECT_TRUE(copy == bytes.text());
  EXPECT_EQ(in.getByte(), BufferedSource::endOfData);

  OutputFile full;
  // On Linux each write to this device fails for lack of space. The failure has to stay visible in
  // the later flush and commit.
  ASSERT_TRUE(full.create("/dev/full", log));
  BufferedOutput doomed{full, io, log};
  EXPECT_FALSE(doomed.writeBytes(bytes, io, log));
  EXPECT_FALSE(doomed.flush());
  EXPECT_FALSE(full.commit(log));
  // This holds only while a character device is still there, and not a regular file put in its
  // place.
  runPeer("test -c /dev/full");
}

TEST_F(SourcesAndOutputs, AFileIsReplacedOnlyOnCommit) {
  const std::string path = folder.write("target", "earlier");
  ASSERT_EQ(chmod(path.c_str(), 0440), 0);
  {
    // This output is destroyed without a commit, so its half-written data must vanish and the
    // target keep its content.
    OutputFile abandoned;
    ASSERT_TRUE(abandoned.create(path, log) && abandoned.writeString("half", io, log));
  }
  EXPECT_EQ(folder.read("target"), "earlier");

  OutputFile output;
  // Resetting drops "first try", so only what is written afterwards is committed.
  ASSERT_TRUE(output.create(path, log) && output.writeString("first try", io, log) &&
              output.resetOutput(log));
  ASSERT_TRUE(output.writeString("later", io, log));
  EXPECT_EQ(folder.read("target"), "earlier");
  ASSERT_TRUE(output.commit(log));
  EXPECT_EQ(folder.read("target"), "later");
  // The listing shows that no working file is left behind. The mode was 440: the group's right to
  // read is kept and the owner gains the right to write.
  EXPECT_EQ(runPeer("cd " + folder.path() + " && ls -A && stat -c %a target"), "target\n640\n");
}

// A caller's path leads where its link leads: `create` keeps the link and replaces the file it names. A file
// written in place, to be watched as it grows, takes the link's own place.
TEST_F(SourcesAndOutputs, ALinkAtACallersPathStaysOrGivesWayInPlaceAndFailuresSayWhy) {
  const std::string target = folder.write("target", "earlier");
  OutputFile output;
  // The / binds tighter than +, so the folder and "link" are joined before the command is put
  // together.
  runPeer("ln -sf " + target + " " + folder / "link");
  ASSERT_TRUE(output.create(folder / "link", log));
  ASSERT_TRUE(output.writeString("new", io, log) && output.commit(log));
  EXPECT_EQ(runPeer("cd " + folder.path() + " && readlink link && cat target"), target + "\nnew");

  ASSERT_TRUE(output.createInPlace(folder / "link", log));
  ASSERT_TRUE(output.writeString("own", io, log) && output.commit(log));
  // Both are printed: the link's place now holds "own", while the file it used to name still holds
  // "new".
  EXPECT_EQ(runPeer("cd " + folder.path() + " && test ! -L link && cat link target"), "ownnew");

  EXPECT_FALSE(output.create(folder / "missing/file", log));
  EXPECT_EQ(output.getOpenError(), OpenError::NotFound);
  EXPECT_FALSE(output.create(folder.path(), log));
  EXPECT_EQ(output.getOpenError(), OpenError::AccessDenied);
}

// A name from outside: a link at it, even one to a device, gives way to the file; a folder on the way that is
// a link is refused before anything is made.
TEST_F(SourcesAndOutputs, AnOutsideNameIsWrittenThroughNoLink) {
  // A relative link is resolved from the folder it stands in, so in/d leads to the elsewhere
  // beside in.
  runPeer("cd " + folder.path() +
          " && mkdir in elsewhere && ln -s /dev/full in/device && ln -s ../elsewhere in/d");
  OutputFile device;
  ASSERT_TRUE(device.create(folder / "in/device", log));
  // A caller's path follows the link to the device, where nothing can be stored. The error may
  // show in the write or only in the commit, so either will do.
  EXPECT_FALSE(device.writeString("x", io, log) && device.commit(log));

  ASSERT_TRUE(FileSys::writeOutsideName(folder / "in", folder / "in/device", asBytes("part"), log));
  EXPECT_EQ(folder.read("in/device"), "part");
  // Since d is a link, the folder e must not appear in elsewhere; the listing below would show it.
  EXPECT_FALSE(FileSys::writeOutsideName(folder / "in", folder / "in/d/e/part", asBytes("part"), log));
  EXPECT_NE(log.text().find("A folder on the way to the file is a symbolic link"), std::string::npos);
  // This path does not lie under the given folder at all, and the folder "other" must not be made
  // either.
  EXPECT_FALSE(FileSys::writeOutsideName(folder / "in", folder / "other/part", asBytes("part"), log));
  EXPECT_EQ(runPeer("cd " + folder.path() + " && find . | sort && test -L in/d && echo link"),
            ".\n./elsewhere\n./in\n./in/d\n./in/device\nlink\n");
}

// The folders on the way are held from the caller's folder: one swapped for a link after its file was begun
// leaves the file in the folder it was begun in. The folders made are told top first.
TEST_F(SourcesAndOutputs, AnOutsideNameStaysInTheFolderItWasBegunIn) {
  runPeer("cd " + folder.path() + " && mkdir -p in/sub elsewhere");
  OutputFile output;
  ASSERT_TRUE(FileSys::createOutsideName(folder / "in", folder / "in/sub/f", output, log));
  // The swap comes between beginning the file and writing it. Resolving the path again at commit
  // would put the file into elsewhere.
  runPeer("cd " + folder.path() + " && mv in/sub in/moved && ln -s ../elsewhere in/sub");
  ASSERT_TRUE(output.writeString("part", io, log) && output.commit(log));
  // Only "part" is printed, because the listing of elsewhere is empty.
  EXPECT_EQ(runPeer("cd " + folder.path() + " && cat in/moved/f && ls -A elsewhere"), "part");

  std::vector<std::string> made;
  ASSERT_TRUE(FileSys::writeOutsideName(folder / "in", folder / "in/new/deeper/f", asBytes("x"), log, &made));
  // The file itself is not among the names, only the folders that had to be made for it.
  EXPECT_EQ(made, (std::vector<std::string>{folder / "in/new", folder / "in/new/deeper"}));
}

// A pipe or a socket at an outside name is never opened to be written into, so nothing waits for a reader:
// the call fails with a log line and leaves it. A file to continue must be a regular one.
TEST_F(SourcesAndOutputs, APipeOrSocketAtAnOutsideNameIsLeftAndNeverWaitedFor) {
  // The socket's entry in the folder stays after the Python process has ended.
  runPeer("cd " + folder.path() + " && mkdir in && mkfifo in/pipe && printf old > in/part && " +
          "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('in/socket')\"");
  // Opening a pipe for writing normally blocks until a reader comes, so a wrong open would hang
  // the test here. All four ways of writing are tried on both names.
  for (const char* name : {"in/pipe", "in/socket"}) {
    OutputFile resumed;
    EXPECT_FALSE(FileSys::appendOutsideName(folder / "in", folder / name, resumed, log)) << name;
    OutputFile fresh;
    EXPECT_FALSE(FileSys::createOutsideName(folder / "in", folder / name, fresh, log)) << name;
    OutputFile staged;
    EXPECT_FALSE(staged.create(folder / name, log, {}, platform::Links::Keep)) << name;
    EXPECT_FALSE(FileSys::writeOutsideName(folder / "in", folder / name, asBytes("file"), log)) << name;
  }
  EXPECT_NE(log.text().find("A pipe, a socket or a device stands at the file's name"), std::string::npos);
  OutputFile resumed;
  ASSERT_TRUE(FileSys::appendOutsideName(folder / "in", folder / "in/part", resumed, log));
  ASSERT_TRUE(resumed.writeString("+new", io, log) && resumed.commit(log));
  // ls -F marks a pipe with | and a socket with =, so this shows that both are still what they
  // were.
  EXPECT_EQ(runPeer("cd " + folder.path() + "/in && ls -F && cat part"), "part\npipe|\nsocket=\nold+new");
}

// A file's size is measured where it is given before the data. One that claims little is read whole first, so
// that a file of /proc, which claims 0, gives all its bytes, and then reads, seeks and ends as any source; a
// larger one stays on the disk, and a change of its size meanwhile is told, not stored short.
TEST_F(SourcesAndOutputs, AMeasuredFileGivesTheBytesItHolds) {
  const std::optional<DataBuffer> version = FileSys::readEntireFile("/proc/version", log);
  ASSERT_TRUE(version && version->size() > 0);
  _qvFileDataSource proc;
  ASSERT_TRUE(proc.openDataSourceFile("/proc/version", log));
  // This must come before measuring, which replaces the claimed size with the real one.
  EXPECT_EQ(proc.getSize(), 0u);
  EXPECT_EQ(proc.measureSize(log), version->size());
  EXPECT_EQ(proc.getSize(), version->size());
  // Copies exactly count bytes, or everything from the current position if none is given, and
  // returns nothing if the copy fails.
  const auto copied = [&](_qvFileDataSource& source, std::optional<uint64_t> count = std::nullopt) {
    DataBuffer copy;
    OutputDataBuffer output{copy};
    const bool ok =
        count ? source.copyNToOutput(output, *count, io, log) : source.copyToOutput(output, io, log);
    return ok ? std::optional<std::string>{copy.text()} : std::nullopt;
  };
  // Measuring has read the file, yet the position must still be at the start.
  EXPECT_EQ(copied(proc, version->size()), version->text());
  ASSERT_TRUE(proc.seekAbsolute(5, log));
  EXPECT_EQ(copied(proc), version->text().substr(5));
  EXPECT_TRUE(proc.endOfStream());
  EXPECT_TRUE(proc.keptItsSize(version->size(), log));

  // What a small file held when it was measured is what it gives.
  _qvFileDataSource small;
  const std::string smallPath = folder.write("small", "before");
  ASSERT_TRUE(small.openDataSourceFile(smallPath, log));
  EXPECT_EQ(small.measureSize(log), 6u);
  // The file is rewritten after measuring, but the six bytes already read are what the source
  // gives, in keeping with the size it reported.
  folder.write("small", "after, longer");
  EXPECT_EQ(copied(small), "before");

  // A large file that grows or shrinks after it was measured.
  const DataBuffer bytes = patternBytes(2 * _qvDataSource::chunkSize);
  for (const bool grows : {true, false}) {
    const std::string path = folder.write("large", bytes.text());
    _qvFileDataSource large;
    ASSERT_TRUE(large.openDataSourceFile(path, log));
    ASSERT_EQ(large.measureSize(log), bytes.size());
    // truncate works in both directions: it adds ten bytes or cuts ten off, behind the back of the
    // open source.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(grows ? bytes.size() + 10 : bytes.size() - 10)), 0);
    if (grows) {
      // A grown file still has all the bytes asked for, so the copy succeeds and only the size
      // check afterwards tells of the change.
      ASSERT_TRUE(copied(large, bytes.size()));
      EXPECT_FALSE(large.keptItsSize(bytes.size(), log));
      EXPECT_TRUE(log.says("The file changed its size while it was read."));
    } else {
      // A shrunken file is ten bytes short of the measured size, so the copy itself has to fail.
      EXPECT_FALSE(copied(large, bytes.size()));
    }
  }
}

}  // namespace quorvan::test
