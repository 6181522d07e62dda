#pragma once
// Number patterns of file-list entries: "_nnnn_n" stands for "_0000_0" to "_9999_9", "_nnnn" for
// "_0000" to "_9999". The removal pass turns an entry into the paths of the family that exist.
// Tests: native/RemovalPassTest.cpp.
#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace kdc {

enum class NumberPattern { None, NumberAndDigit, Number };

// How a pattern entry is turned into paths. EveryNumber asks for each of the 100 000 (or 10 000)
// paths; FolderListing reads the folder once and yields the same paths in the same order.
enum class PatternExpansion { FolderListing, EveryNumber };

// The pattern an entry holds: "_nnnn_n" first, then "_nnnn", each only when its first occurrence is
// not the entry's first character.
NumberPattern FindNumberPattern(const std::wstring& entry);

// The entry with every occurrence of its pattern replaced by number (0-9999) and digit (0-9).
std::wstring FormNumberedPath(const std::wstring& entry, NumberPattern pattern, int number, int digit);

// Calls visit for the numbered paths of the entry, number ascending then digit. EveryNumber visits
// every path; FolderListing visits only those the folder holds (it lists the folder once and falls
// back to every path where a listing cannot answer for the existence test, such as a name that is
// not plain ASCII). A folder that is there but cannot be listed (access denied, or held by another
// program) is looked through path by path too, after cannotList is told the folder and the error.
void ForEachNumberedPath(IFileSystem& files, const std::wstring& entry, NumberPattern pattern,
                         PatternExpansion expansion, const std::function<void(const std::wstring&)>& visit,
                         const std::function<void(const std::wstring&, Win32Error)>& cannotList = {});

}  // namespace kdc
