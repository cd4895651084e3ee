// Loading the bound image, the version check, the bases and the string
// pointer relocation, and the damaged-image stops.
#include <gtest/gtest.h>

#include "base/process.h"
#include "startup/image.h"
#include "startup_support.h"
#include "vm/memory.h"
#include "vm/state.h"
#include "window/toolkit/xp.h"

using namespace startup_test;

namespace {

class StartupImage : public ::testing::Test {
  protected:
    std::vector<xp_box_view>& boxes = record_boxes();

    // Puts `bytes` into a block as the loaded image.
    void install(const std::vector<uint8_t>& bytes) {
        vm.image = block_dup(bytes.data(), uint32_t(bytes.size()));
        vm.image_len = uint32_t(bytes.size());
    }

    // The fatal text of running `f`, or "" when it did not stop.
    template <class F>
    std::string stop_text(F f) {
        try {
            f();
        } catch (const process_ended& e) {
            EXPECT_EQ(e.path, end_path::fatal_stop);
            EXPECT_EQ(e.code, 1);
            return e.text;
        }
        return "";
    }
};

TEST_F(StartupImage, RelocationAndBases) {
    install(tiny_image::bytes());
    image_check_and_relocate();
    const vmaddr img = vm.image;
    EXPECT_EQ(vm.bif_usage, img + 40);
    EXPECT_EQ(vm.string_area, img + 2088);
    EXPECT_EQ(vm.number_base1, img + tiny_image::numbers);
    EXPECT_EQ(vm.number_base2, img + tiny_image::numbers + tiny_image::s8);
    EXPECT_EQ(vm.string_ptr_table, img + tiny_image::pointers);
    EXPECT_EQ(vm.string_ptr_base, img + tiny_image::pointers + tiny_image::s4 - tiny_image::s9);
    EXPECT_EQ(vm.routine_table, img + tiny_image::routines);
    EXPECT_EQ(vm.routine_count, 1u);
    // Entry 4 is the first literal's length field: the pointer is the
    // block's count field at area offset 0. Entry 16 is the second block.
    EXPECT_EQ(vm_rd32(vm.string_ptr_table), vm.string_area);
    EXPECT_EQ(vm_rd32(vm.string_ptr_table + 4), vm.string_area + 12);
    EXPECT_EQ(vm_rd32(vm_rd32(vm.string_ptr_table + 4) + 4), 5u);  // "world"
    EXPECT_EQ(image_entry_routine(), 0);
    EXPECT_EQ(image_entry_offset(), 14);
}

TEST_F(StartupImage, VersionErrors) {
    struct row {
        const char* name;
        size_t at;
        uint8_t value;
    };
    for (row r : {row{"magic first byte", 0, 0xD5}, row{"magic last byte", 3, 'x'},
                  row{"version 2201", 4, 0x99}, row{"version high byte", 7, 1}}) {
        SCOPED_TRACE(r.name);
        auto b = tiny_image::bytes();
        b[r.at] = r.value;
        install(b);
        EXPECT_EQ(stop_text([] { image_check_and_relocate(); }), "version error");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, xp_box_kind::error);
        EXPECT_EQ(boxes[0].text, "version error");
        boxes.clear();
    }
    // Shorter than the magic and version (also the image replacement case of
    // a short string).
    install({0xD4, 'B', 'U', 'X'});
    EXPECT_EQ(stop_text([] { image_check_and_relocate(); }), "version error");
}

// Each damaged header stops before anything is read outside the image or
// changed in it.
TEST_F(StartupImage, DamagedImagesStopWithAReason) {
    struct row {
        const char* name;
        size_t at;
        uint32_t value;
        bool wide;
        const char* says;
    };
    const uint32_t rec = tiny_image::record;
    const row rows[] = {
        {"S2 past the end", 8, 0x7FFFFFF0, true, "run past its end"},
        {"S3 huge", 12, 0xFFFFFFFF, true, "run past its end"},
        {"S4 past the end", 16, 4000, true, "run past its end"},
        {"S5 past the end", 20, 64, true, "run past its end"},
        {"S8 past the constants", 32, 100, true, "second number base"},
        {"S9 past the table", 36, 12, true, "string pointer base"},
        {"routine record outside", tiny_image::routines, 0xFFFFFFF0, true, "routine 0's record"},
        {"routine table field outside", rec + 8, 0xFFFF, false, "a table of routine 0"},
        {"entry routine missing", 30, 1, false, "entry routine 1 does not exist"},
        {"entry point outside", 28, 0xFFFF, false, "entry point"},
        {"bif names a missing routine", 40 + 4 * 7, 0x00030005, true, "bif 7 names routine 3"},
        {"string pointer above", tiny_image::pointers + 4, 0x10000000, true, "string pointer entry 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto b = tiny_image::bytes();
        if (r.wide) put32(b, r.at, r.value);
        else put16(b, r.at, r.value);
        install(b);
        std::string text = stop_text([] { image_check_and_relocate(); });
        EXPECT_EQ(text.rfind("damaged image: ", 0), 0u) << text;
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
        std::vector<uint8_t> after(b.size());
        vm_read_bytes(after.data(), vm.image, uint32_t(after.size()));
        EXPECT_EQ(after, b) << "the image was changed";
    }
    // A header cut short.
    auto b = tiny_image::bytes();
    b.resize(1000);
    install(b);
    EXPECT_NE(stop_text([] { image_check_and_relocate(); }).find("2088-byte header"), std::string::npos);
}

TEST_F(StartupImage, LoadsTheBoundImageWhateverTheByteBeforeTheMagic) {
    temp_dir dir;
    const auto image = tiny_image::bytes();
    const std::vector<uint8_t> runtime(3000, 0x7F);
    for (uint8_t byte10 : {uint8_t(0), uint8_t(0xFF), uint8_t('O')}) {
        write_bytes(dir / "prog.bin", bind_by_hand(runtime, image, byte10));
        load_bound_image(dir / "prog.bin");
        ASSERT_EQ(vm.image_len, image.size());
        std::vector<uint8_t> got(image.size());
        vm_read_bytes(got.data(), vm.image, vm.image_len);
        EXPECT_EQ(got, image);
        EXPECT_GE(vm.image, vm_static_area_end);  // a block_alloc block
    }
}

TEST_F(StartupImage, NoTrailerMeansVersionErrorNotMissingBcode) {
    temp_dir dir;
    write_bytes(dir / "plain.bin", std::vector<uint8_t>(5000, 'x'));
    load_bound_image(dir / "plain.bin");
    EXPECT_EQ(vm.image, no_image_marker);
    EXPECT_EQ(vm.image_len, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_ptr(vm.image))), "496Magic");
    EXPECT_EQ(stop_text([] { image_check_and_relocate(); }), "version error");
    // A file too small to hold a trailer is no bound program either.
    write_bytes(dir / "tiny.bin", {'O', 'S'});
    load_bound_image(dir / "tiny.bin");
    EXPECT_EQ(vm.image_len, 0u);
}

TEST_F(StartupImage, EmptyOrMissingFileHasNoBcode) {
    temp_dir dir;
    write_bytes(dir / "empty.bin", {});
    EXPECT_EQ(stop_text([&] { load_bound_image(dir / "empty.bin"); }),
              "This application contains no bcode. ");

    // A missing file writes the file-error line first; the path had no '.'
    // and did not exist, so ".EXE" was tried.
    write_bytes(dir / "debug", {'o', 'l', 'd'});
    debug_log_setup(dir / "yb");
    const std::string missing = dir.path.string() + "/nothing";
    EXPECT_EQ(stop_text([&] { load_bound_image(missing); }), "This application contains no bcode. ");
    const std::string tried = missing + ".EXE";
    EXPECT_EQ(read_text(dir / "debug"), "file error: 2 2 " + tried + " " + std::to_string(tried.size()) +
                                            "\nfatal stop: This application contains no bcode. \n");
}

TEST_F(StartupImage, TrailerLengthPastTheFileIsDamaged) {
    temp_dir dir;
    auto bytes = bind_by_hand(std::vector<uint8_t>(10, 0), tiny_image::bytes());
    put32(bytes, bytes.size() - 14, uint32_t(bytes.size()));  // longer than the file
    write_bytes(dir / "bad.bin", bytes);
    EXPECT_NE(stop_text([&] { load_bound_image(dir / "bad.bin"); }).find("runs past the start of the file"),
              std::string::npos);
}

TEST_F(StartupImage, ExeIsAppendedOnlyWhenThePathDoesNotExist) {
    temp_dir dir;
    const std::string base = dir.path.string() + "/app";
    // Missing, no '.' anywhere in the name: the .EXE file is the one read.
    // (The temp directory's name has no '.'.)
    ASSERT_EQ(base.find('.'), std::string::npos);
    EXPECT_EQ(image_file_path(base), base + ".EXE");
    // The path as given exists: used unchanged.
    write_bytes(base, {});
    EXPECT_EQ(image_file_path(base), base);
    // A '.' anywhere, even only in a directory name, keeps the path.
    EXPECT_EQ(image_file_path("/no.such/dir/app"), "/no.such/dir/app");

    fs::remove(base);
    write_bytes(base + ".EXE", bind_by_hand({1, 2, 3}, tiny_image::bytes()));
    load_bound_image(base);
    EXPECT_EQ(vm.image_len, tiny_image::bytes().size());
}

}  // namespace
