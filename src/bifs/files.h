// Low-level file access: the handles the file bifs hand to B-code and the
// file statuses they return.
#pragma once

#include <cstdint>
#include <string>

// File statuses returned to B-code instead of raising; the library turns a
// non-zero status into its own error.
enum : int32_t {
    file_ok = 0,
    file_protected = 1,  // EPERM, EACCES, EISDIR, EROFS
    file_trouble = 2,    // any other failure, and every unknown handle
    file_missing = 3,    // ENOENT, ENODEV, ENOTDIR
    file_exists = 4,     // EEXIST
    file_full = 6,       // ENOSPC, or a write that wrote less than asked
    file_kind_unsupported = 101,
};

// Handles are POSIX descriptors, always below this bound.
constexpr int32_t file_handle_limit = 512;

int32_t file_status_from_errno(int e);

// True when h is a descriptor the file bifs opened and have not closed.
// Every file bif refuses any other number, so B-code can never touch a
// descriptor of the run-time itself.
bool file_handle_known(int32_t h);

// Closes every descriptor the file bifs handed out (program execution, and
// the end of a test). The run-time's own descriptors stay open.
void file_handles_close_all();

// Delete and rename by the names a program wrote (path translation applied);
// each returns the status. A rename never replaces an existing file, and a
// read-only file (no write permission bit at all) is not deleted: status 1.
int32_t file_delete_name(const std::string& name);
// The delete of file_delete_name, with the system error (0 on success;
// EACCES for a read-only file).
int file_delete_errno(const std::string& name);
int32_t file_rename_names(const std::string& from, const std::string& to);

// The current directory of the process ("" when the system cannot say).
std::string current_directory_text();
