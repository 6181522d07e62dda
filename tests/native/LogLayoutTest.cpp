// The layouts a log is written in: the plain one byte for byte as the window saves it, the CMTrace
// one readable record by record, each typed by what its line says.
#include <gtest/gtest.h>

#include "engine/formats/LogLayout.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

// TypeOfLine sees only the text, so the wording alone decides. Lines with the same words land
// apart: "Uninstalling Tapwise 4.0 failed!" is an error, a file called "failed runs.txt" leaves
// its line information, and "Would fail to delete" is only a warning. A reworded message can
// therefore change its type.
TEST(LogLayout, LinesAreTypedByWhatTheySay) {
  const std::pair<const wchar_t*, LineType> cases[] = {
      {L"Starting cleanup...", LineType::Information},
      {L"Deleting C:\\Maker\\failed runs.txt...", LineType::Information},  // the word in a name
      {L"Uninstalling Tapwise 4.0 failed!", LineType::Error},
      {L"Removing driver failed: \\\\?\\usb#vid_04b8", LineType::Error},
      {L"Putting back SystemRestorePointCreationFrequency failed (error 5); the next start tries again.",
       LineType::Error},
      {L"Could not remove: 2 files and folders (see above).", LineType::Error},
      {L"Driver File completed with errors!", LineType::Error},
      {L"Would fail to delete C:\\Maker\\x.dll", LineType::Warning},
      {L"No backup: the system drive has 10 MB free and the backup needs 64 MB.", LineType::Warning},
      {L"The backup stopped: the disk is full; what follows is removed without a copy.", LineType::Warning},
      {L"Left for the restart: 1 file.", LineType::Warning},
      {L"Windows must restart to finish.", LineType::Warning},
      {L"Driver File Cleaner was stopped before the end of its run.", LineType::Warning},
      {L"Preview complete: nothing was changed. Some removals may fail.", LineType::Warning},
      {L"No log of this run: users other than administrators can change C:\\ProgramData\\QVRFileCleaner.",
       LineType::Warning},
      {L"Driver File Cleaner completed successfully.", LineType::Information},
  };
  for (const auto& [line, type] : cases) EXPECT_EQ(TypeOfLine(line), type) << Narrow(line);
}

TEST(LogLayout, PlainIsTheTextsUtf16LeUnitsAsTheyAre) {
  const std::wstring text = L"A\u00e9\u4e2d\r\nB\n\r\n";
  const std::string bytes = LogFileBytes(LogFormat::Plain, text, {});
  // Nine UTF-16 units make 18 bytes, low byte first: U+4E2D gives 2D 4E. The length is passed
  // because the literal holds zero bytes and would otherwise end after "A". The lone \n gains no
  // \r.
  EXPECT_EQ(bytes, std::string("A\0\xE9\0\x2D\x4E\r\0\n\0B\0\n\0\r\0\n\0", 18));
  EXPECT_EQ(LogFileStart(LogFormat::Plain), "");
}

// A line cannot end its record early or spill into a second one.
TEST(LogLayout, CmtraceRecordsHoldTheirLineWhole) {
  using namespace std::chrono;
  // One-digit hours, minutes and seconds and two-digit milliseconds make the padding visible: 8
  // must come out as 08 and 42 as 042.
  const LogStamp stamp{sys_days{year{2026} / 12 / 18} + hours{8} + minutes{5} + seconds{9} + milliseconds{42}, 12};
  // The first line contains the very marker that closes a record, the second ends in a bare \n,
  // and an empty line follows.
  const std::string bytes =
      LogFileBytes(LogFormat::Cmtrace, L"Deleting C:\\a]LOG]!>b\u00e9...\r\nCould not get \"System32\" directory.\n\r\n",
                   stamp);
  // Two records come out, none for the empty line. In the text "]LOG]!>" becomes "}LOG]!>", so
  // only the real end marker closes the record. Both carry the one stamp given to the call, and
  // each has its own type, 1 and 3.
  EXPECT_EQ(bytes,
            "<![LOG[Deleting C:\\a}LOG]!>b\xC3\xA9...]LOG]!><time=\"08:05:09.042+000\" date=\"12-18-2026\" "
            "component=\"QVRFileCleaner\" context=\"\" type=\"1\" thread=\"12\" file=\"\">\r\n"
            "<![LOG[Could not get \"System32\" directory.]LOG]!><time=\"08:05:09.042+000\" date=\"12-18-2026\" "
            "component=\"QVRFileCleaner\" context=\"\" type=\"3\" thread=\"12\" file=\"\">\r\n");
  // The UTF-8 byte order mark comes from here and not from LogFileBytes, so text added to a log
  // later does not repeat it.
  EXPECT_EQ(LogFileStart(LogFormat::Cmtrace), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace kdc::test
