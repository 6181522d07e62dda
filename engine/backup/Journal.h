#pragma once
// The journal of a run's backup: one line of JSON (UTF-8) for each step, appended as the run goes.
// Each item is written, and flushed, before it leaves its place, and its outcome after; a key's
// values are written before the key, one line each, their data in a file of the key's own. So the
// backup can be put back whatever ends the run, and what a key holds is never held in memory.
//
//   {"journal":1,"startedAt":"2026-12-16T00:17:17Z","computer":"PC-7"}   the first line
//   {"v":7,"name":"Last","type":1,"size":12,"data":"4c00..."}   a small value of item 7, data and all
//   {"v":7,"name":"Big","type":3,"size":90000}      a larger one; its data in values\7, in turn
//   {"n":7,"kind":"registry key","place":"HKEY_...","restorable":true,"values":1,"valuesAt":80}
//   {"n":8,"kind":"file","place":"C:\\...",...,"file":5}               kept as files\1\5
//   {"n":9,"kind":"driver package",...,"package":1,"inf":"kv.inf"}     kept in drivers\1
//   {"done":8}   {"notKept":9}                      an item's outcome
//   {"stopped":"the disk is full"}                  what follows is removed without a copy
//   {"end":true}                                    the run reached its end
// Tests: native/BackupJournalTest.cpp, native/CrashConsistencyTest.cpp, native/RunBackupTest.cpp.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"
#include "platform/FileSystem.h"

namespace kdc {

inline constexpr int kBackupJournalFormat = 1;
inline constexpr const wchar_t* kBackupJournalName = L"journal.jsonl";
// A value of at most this many bytes is written whole into its journal line: most of the maker's
// keys then need no values file, which would cost a file and a flush of its own per key.
inline constexpr std::size_t kValueBytesInJournal = 512;
// Kept files to a folder: where names are compared without case by reading the folder (Wine on
// Linux), each new name costs a look through the whole folder.
inline constexpr std::uint64_t kKeptFilesPerFolder = 64;

// Where kept things are in the backup folder, named by numbers only: "files\<folder>\<n>",
// "drivers\<n>", "values\<n>".
std::wstring KeptFilePath(std::uint64_t file);
std::wstring KeptPackageFolder(std::uint64_t package);
std::wstring KeptValuesPath(std::uint64_t item);

std::string JournalHeader(const std::wstring& startedAt, const std::wstring& computer);
// item.number names it; a file's item.kept, a driver package's item.kept and its INF's name
// (item.stored, one plain name), a key's valueCount and valuesAt say where its content is.
std::string JournalItem(const BackupItem& item);
// data: the value's bytes when they go into the line itself (kValueBytesInJournal), else null.
std::string JournalValue(std::uint64_t item, const std::wstring& name, std::uint32_t type, std::uint64_t size,
                         const std::vector<std::uint8_t>* data = nullptr);
std::string JournalOutcome(std::uint64_t item, bool kept);
std::string JournalStopped(const std::wstring& why);
std::string JournalEnd();

// Reads a journal through its open, a line at a time: the items in the order the run wrote them,
// each with its outcome (Unknown when the run ended first), and whether the run stopped keeping or
// reached its end. A key's values stay on the disk. A last line cut short (the run ended while it
// was written) is no line. False, with why, when a line is not of this program's journal or names
// where something is kept otherwise than by numbers: nothing of such a journal is used.
bool ReadBackupJournal(IOpenEntry& journal, BackupManifest& out, std::wstring& why);

// A key's values as a journal keeps them, one at a time in the order they were read: each line from
// the journal, each value's data from its line or else from the key's values file (null when the
// key has none), read into a buffer of its own size. each's error ends the reading and is returned;
// kErrorInvalidParameter when the lines or the data are not what the item says.
Win32Error ForEachKeptValue(IOpenEntry& journal, IOpenEntry* data, const BackupItem& item,
                            const std::function<Win32Error(const BackedUpValue&)>& each);

}  // namespace kdc
