// Path translation: the one place where a file or directory name written by
// a program ("C:\DATA\Report.TXT") becomes a name for the Linux file system.
//
// Programs were written for a file system that ignores case, so a name is
// looked up case-insensitively when it does not exist as written, one path
// component at a time. The case-folding of the original run-time is not
// applied: on a file system that distinguishes case it would make every file
// with a lower-case letter in its name unreachable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vm/memory.h"

// The bytes of the string in string cell `cell`, as a name: cut at the first
// NUL byte (the text is used as a C string) and to at most `max_chars`.
std::string name_from_cell(vmaddr cell, size_t max_chars);

// "\" becomes "/"; a leading drive letter "X:" is dropped, so "X:\A" is the
// root's A and "X:A" is A in the current directory. Nothing is looked up.
std::string slash_path(std::string_view name);

// The host path of `name`: slash_path, then the name as written when it
// exists, else each component that does not exist as written is replaced by
// a case-insensitive match in its directory (the first in byte order when
// several match), and when there is none, by the component without its
// trailing dots and blanks ("A.TXT." and "a.txt " find a.txt), which the
// original platform's file system never kept. From the first component with
// no match on, the rest is kept as written (without those trailing dots and
// blanks), so a new file gets the case the program wrote.
std::string host_path(std::string_view name);

// host_path for opening a file: "NUL" as the whole name (in any case) is
// /dev/null, as the original platform's null device was. Only opening takes
// it: a delete or rename of "NUL" must never reach the device node.
std::string host_path_to_open(std::string_view name);

// The host path of a name that is about to be given to an existing file
// (the new name of a rename): the directory part is looked up as host_path
// does, the last component is kept as written, without trailing dots and
// blanks.
std::string host_path_for_new_name(std::string_view name);

// Splits "DIR\*.TXT" into the host path of its directory part ("" for the
// current directory) and the last component, kept as written.
void split_host_pattern(std::string_view pattern, std::string& dir, std::string& last);

// Wildcard match of a file name against one component of a pattern, without
// regard to case: "*" any run, "?" any one character, "*.*" everything, and
// a pattern ending in ".*" or "." also takes a name that has no extension.
bool name_matches(std::string_view pattern, std::string_view name);

// Case-insensitive comparison of two names (letters compared in lower case).
int name_compare(std::string_view a, std::string_view b);
