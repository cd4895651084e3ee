// Failure injection for the system calls the run-time makes: yb_tests is
// linked with --wrap for each of them (CMakeLists.txt), so the calls of the
// run-time's own code come here first (those inside the shared libraries,
// Qt's and the C library's own, do not). Unarmed, each wrapper only counts
// and passes the call on.
#pragma once

#include <cstdint>

enum class sys_call { open, fopen, read, write, socket, connect, bind, listen, accept4, send, recv,
                      tcgetattr, tcsetattr, ioctl, count_ };

// How a failing call fails: with errno set and -1 (nullptr for fopen), or,
// for read, write, send and recv, by moving fewer bytes than asked (at most
// one), which is no error and must be carried on from.
struct sys_fault {
    int err = 0;          // errno of the failure; 0 with `short_transfer`
    bool short_transfer = false;
};

// Calls of `c` made so far (by the run-time's code).
int64_t sys_calls(sys_call c);
// The k-th call of `c` from now fails as `f` says (k = 0: none); the
// countdown stops after it.
void sys_fail_at(sys_call c, int64_t k, sys_fault f);
// Every countdown off.
void sys_faults_clear();
const char* sys_call_name(sys_call c);
