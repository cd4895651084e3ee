// One fuzz input, run the way its fuzz target runs it. The libFuzzer
// entry points (fuzz_main.cpp) and the regression test that replays every
// kept input (tests/robust_regressions_test.cpp) share this code, so a kept
// input is replayed exactly as it was found.
//
// Each run returns normally when the input was handled soundly; a property
// that does not hold comes back as a description. Crashes, sanitizer
// reports, hangs and leaks are the fuzzer's to see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class fuzz_target {
    image,   // load, link and run an arbitrary image, with an instruction bound
    ybdis,   // disassemble arbitrary bytes (image or bound executable)
    ybasm,   // assemble arbitrary text
    bifs,    // the bifs that read stored formats, on arbitrary strings
    pictures,  // the BMP and JPEG readers and BOX SHOW drawing, on arbitrary bytes
    objects,   // the Object interface (bif 508) against a live window table
    events,    // user input through the toolkit's test interface into a program reading bif 442
    devices,   // a pipe or serial peer sending random chunks and going away
};

// "image", "ybdis", "ybasm", "bifs", "pictures", "objects", "events", "devices"; false
// for any other name.
bool fuzz_target_by_name(const std::string& name, fuzz_target& out);
const char* fuzz_target_name(fuzz_target t);

// Once per process, before the first input: the VM region and the
// offscreen window platform.
void fuzz_init();

// The image target's sandbox, for other tests that run arbitrary images:
// the native bifs that reach outside the VM (files, directories, other
// programs, the System subroutine, PAUSE) raise "System error." instead,
// the yield points stay within reach of the instruction bound, and the
// toolkit's event pump is not run.
struct run_options;
run_options fuzz_sandbox_options(uint64_t max_instructions);

// Runs `image`; an error or exception that escapes every landing point (it
// would take the real process down) comes back as a finding, else empty.
struct run_result;
std::string guarded_run(const std::vector<uint8_t>& image, const run_options& o, run_result& r);

// Empty when every property held; otherwise what failed.
std::string fuzz_one(fuzz_target t, const uint8_t* data, size_t size);
// The objects target (fuzz_objects.cpp).
std::string fuzz_objects(const uint8_t* data, size_t size);
// The attribute choice byte of the objects target's input that names
// `name` (-1 when no byte does), for seeds.
int objects_name_choice(const std::string& name);
// The events target (fuzz_events.cpp).
std::string fuzz_events(const uint8_t* data, size_t size);
// The devices target (fuzz_devices.cpp).
std::string fuzz_devices(const uint8_t* data, size_t size);

// The bifs target's input layout, for seeds and tests: operation, two
// number cells (raw bits), then the text of the two strings.
std::vector<uint8_t> bifs_input(uint8_t op, uint64_t a_bits, uint64_t b_bits,
                                const std::string& s, const std::string& k = "");
uint64_t int_cell_bits(int32_t v);
// Number of operations the bifs target knows (op is taken modulo this).
int bifs_op_count();

// The pictures target's input: one byte says what to do with the rest
// (0 read with the format found from the bytes, 1 as "MS BMP", 2 as
// "JPEG", 3 BOX SHOW drawing of the rest as a block, either form), a
// second byte is BOX SHOW's mode.
std::vector<uint8_t> pictures_input(uint8_t op, uint8_t mode, const std::vector<uint8_t>& bytes);
