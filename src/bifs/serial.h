// Serial ports (bif 496): COM1 ... COM8 over termios devices.
//
// COMn is the device named by the environment setting YB_COMn; the COM
// numbers that no setting names are filled in order from /dev/ttyS*, then
// /dev/ttyUSB*, then /dev/ttyACM* (each group in numeric order), leaving out
// the devices that a setting already gave to a port. A port that maps to
// nothing, or whose device cannot be opened, gives the specified error and a
// debug-log line naming the device and the reason.
//
// Reception needs no thread: each open port has a 20480-byte receive buffer
// that serial_poll() fills with what the device has received, without
// waiting; the interpreter calls it at every yield point through
// interp_hook.poll_serial (installed when a port opens), and the bif calls
// it before its own reads, writes and searches. Bytes that arrive while the
// buffer is full wait in the kernel's queue. Writes never wait either: what
// the device does not take at once is queued here and handed over by later
// polls, in order.
#pragma once

#include <termios.h>

#include <array>
#include <string>
#include <vector>

constexpr int serial_port_count = 8;
constexpr int serial_buffer_size = 20480;

// The devices of the fill order present on this machine.
std::vector<std::string> serial_found_devices();

// COM1 ... COM8 from the YB_COMn settings (`named`, "" where unset) and the
// devices found, in the fill order: "" where nothing is left for a port.
std::array<std::string, serial_port_count> serial_device_map(
    const std::array<std::string, serial_port_count>& named, const std::vector<std::string>& found);

// The option words applied to `t` as selector 0 applies them (the line-
// control words DTR and RTS, which act on lines, leave `t` alone); raises
// -960 at the first unknown word. For tests: a pseudo-terminal keeps its own
// idea of data bits and parity, so they cannot be read back from one.
void serial_apply_options(const std::string& text, termios& t);

// Fills the receive buffers of the open ports and hands queued output to
// the devices; cheap when nothing happened (one read per open port).
void serial_poll();

// Closes every port, forgets the current port (tests, runtime_reset).
void serial_reset();
