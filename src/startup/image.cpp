/*
 * Locates the program image at the tail of an executable, copies it into VM memory, and checks it
 * before its file offsets become addresses. Loading works backwards from the end of the file,
 * trailer first and then the bytes directly before it, and hands over through vm.image and
 * vm.image_len. Checking and relocating start from those two values alone, so they must be set
 * first. Relocation rewrites the pointer table in place, so it may run only once on a given image.
 */
#include "startup/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/process.h"
#include "startup/trailer.h"
#include "vm/errors.h"
#include "vm/state.h"

namespace {

constexpr char no_bcode[] = "This application contains no bcode. ";

bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Reads exactly n bytes at `off`; false on an error or a short file.
bool read_at(int fd, void* dst, size_t n, off_t off) {
    auto* d = static_cast<uint8_t*>(dst);
    while (n) {
        ssize_t k = ::pread(fd, d, n, off);
        // An interrupted read has delivered nothing, so the same request is repeated; a result of
        // 0 is the end of the file and fails below.
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        d += k;
        n -= size_t(k);
        off += k;
    }
    return true;
}

[[noreturn]] void damaged(const char* what) { fatal_stopf("damaged image: %s", what); }

}  // namespace

std::string image_file_path(const std::string& path) {
    // A dot in a directory name counts too: a missing "prog" becomes "prog.EXE", but a missing
    // "./prog" stays as it is.
    if (path.find('.') == std::string::npos && !file_exists(path)) return path + ".EXE";
    return path;
}

void load_bound_image(const std::string& exe_path) {
    const std::string path = image_file_path(exe_path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Stays 0 if the open or fstat fails or the path is no regular file, so one test below covers
    // all these cases and an empty file.
    off_t size = 0;
    if (fd < 0) {
        int e = errno;
        debug_log("file error: %d %d %s %d", e, e, path.c_str(), int(path.size()));
    } else {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    }
    if (size <= 0) {
        if (fd >= 0) ::close(fd);
        fatal_stop(no_bcode);
    }

    uint8_t tail[trailer_size] = {};
    // A file shorter than the trailer is read whole and right-aligned in the zeroed buffer, so the
    // magic is still compared at the file's last bytes.
    size_t have = size_t(size) < trailer_size ? size_t(size) : trailer_size;
    bool tail_ok = read_at(fd, tail + trailer_size - have, have, size - off_t(have));
    if (!tail_ok || have < trailer_magic_size || !trailer_magic_matches(tail + trailer_size - trailer_magic_size)) {
        // Not a bound program: the marker stands in for an image, and the
        // version check at linking stops the run.
        ::close(fd);
        vm_write_bytes(no_image_marker, "496Magic", 9);
        vm.image = no_image_marker;
        vm.image_len = 0;
        return;
    }
    if (have < trailer_size) {
        ::close(fd);
        damaged("the trailer is cut short");
    }
    uint32_t len = trailer_image_len(tail);
    // The file holds at least a full trailer here, so the subtraction cannot go below zero;
    // passing this test also keeps the read offset below from being negative.
    if (uint64_t(len) > uint64_t(size) - trailer_size) {
        ::close(fd);
        fatal_stopf("damaged image: the trailer's image length %u runs past the start of the file",
                    len);
    }

    vmaddr block = 0;
    try {
        block = block_alloc(len);
    } catch (const vm_raise&) {
        ::close(fd);
        fatal_stop("Couldn't allocate program pointer.");
    }
    bool ok = read_at(fd, vm_ptr(block), len, size - off_t(trailer_size) - off_t(len));
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    if (!ok) {
        block_free(block);
        debug_log("file error: %d %d %s %d", e, e, path.c_str(), int(path.size()));
        fatal_stop("Couldn't read the program image.");
    }
    vm.image = block;
    vm.image_len = len;
}

void relocate_string_pointers(vmaddr table, uint32_t table_size, vmaddr string_area) {
    // The product is taken in 64 bits so that it cannot wrap for a very large table. A size that
    // is no multiple of 4 rounds up: 6 bytes give two entries.
    for (uint32_t i = 0; uint64_t(i) * 4 < table_size; i++) {
        vmaddr e = table + 4 * i;
        vm_wr32(e, string_area + vm_rd32(e) - 4);
    }
}

void image_check_and_relocate() {
    const vmaddr img = vm.image;
    const uint64_t len = vm.image_len;
    // The length is tested first, so neither word is read from an image too short to hold it.
    if (len < 8 || vm_rd32(img) != image_magic || vm_rd32(img + 4) != image_version)
        fatal_stop("version error");

    // Everything below is read only after it is known to lie in the image.
    if (len < image_header_size) damaged("it is shorter than its 2088-byte header");
    // Held in 64 bits, so that sums of these 32-bit fields cannot wrap and slip past the
    // comparisons.
    const uint64_t s2 = vm_rd32(img + image_hdr_s2), s3 = vm_rd32(img + image_hdr_s3),
                   s4 = vm_rd32(img + image_hdr_s4), s5 = vm_rd32(img + image_hdr_s5),
                   s8 = vm_rd32(img + image_hdr_s8), s9 = vm_rd32(img + image_hdr_s9);
    const uint64_t numbers = image_header_size + s2;
    const uint64_t pointers = numbers + s3;
    const uint64_t routines = pointers + s4;
    // Relocation touches whole 4-byte entries, so the pointer table's size is rounded up: with S4
    // = 6 and S5 = 0 the routine table ends at pointers + 6, but the second entry reaches pointers
    // + 8.
    const uint64_t need = std::max(routines + s5, pointers + (s4 + 3) / 4 * 4);
    if (need > len)
        fatal_stopf("damaged image: its literal areas and routine table (%llu bytes) run past its end (%llu bytes)",
                    (unsigned long long)need, (unsigned long long)len);
    if (s8 > s3 + s4) damaged("the second number base lies past the string pointer table");
    if (s9 > s4) damaged("the string pointer base lies before the string pointer table");

    const uint32_t count = uint32_t(s5 / 4);
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t rec = vm_rd32(img + vmaddr(routines) + 4 * i);
        if (rec + routine_record_header > len)
            fatal_stopf("damaged image: routine %u's record at offset %llu lies outside the image", i,
                        (unsigned long long)rec);
        // Table offsets count from the code base; an empty table may start
        // right at the end of the image.
        for (uint32_t f = 4; f <= 16; f += 2) {
            const uint64_t off = vm_rd16(img + vmaddr(rec) + f);
            if (f == 16 && off == 0) continue;  // no channel-sharing table
            if (rec + 4 + off > len)
                fatal_stopf("damaged image: a table of routine %u lies outside the image", i);
        }
    }
    const uint32_t entry_routine = vm_rd16(img + image_hdr_entry_routine);
    // Also stops an image without routines, since no index is below a count of 0.
    if (entry_routine >= count)
        fatal_stopf("damaged image: its entry routine %u does not exist (%u routines)", entry_routine, count);
    const uint64_t entry_rec = vm_rd32(img + vmaddr(routines) + 4 * entry_routine);
    // Equality fails here, unlike for the tables above, because at least one byte of code must
    // exist at the entry point.
    if (entry_rec + 4 + vm_rd16(img + image_hdr_entry_offset) >= len)
        damaged("its entry point lies outside the image");
    for (uint32_t n = 0; n < image_bif_count; n++) {
        const vmaddr e = img + image_bif_usage + 4 * n;
        // A zero code offset marks a bif the image does not supply; its routine number is then
        // ignored.
        if (vm_rd16(e) != 0 && vm_rd16(e + 2) >= count)
            fatal_stopf("damaged image: bif %u names routine %u, which does not exist", n, vm_rd16(e + 2));
    }
    for (uint64_t at = pointers; at < pointers + s4; at += 4) {
        // The entry is the offset of a literal's length field; the block
        // starts 4 bytes before it and has at least its 8-byte head.
        const int64_t block = int64_t(image_header_size) + int64_t(vm_rd32(img + vmaddr(at))) - 4;
        if (block < 0 || uint64_t(block) + 8 > len)
            fatal_stopf("damaged image: string pointer entry %llu lies outside the image",
                        (unsigned long long)((at - pointers) / 4));
        // Its text too: a literal whose length runs past the image would
        // have every string bif read (and copy) whatever lies beyond.
        const int32_t text = vm_rds32(img + vmaddr(block) + 4);
        if (text < 0 || uint64_t(block) + 8 + uint64_t(text) > len)
            fatal_stopf("damaged image: the literal of string pointer entry %llu runs past the image",
                        (unsigned long long)((at - pointers) / 4));
    }

    vm.bif_usage = img + image_bif_usage;
    vm.string_area = img + image_header_size;
    vm.number_base1 = img + vmaddr(numbers);
    vm.number_base2 = vm.number_base1 + vmaddr(s8);
    vm.string_ptr_table = vm.number_base1 + vmaddr(s3);
    // The base lies S9 bytes before the table's end: with S4 = 40 and S9 = 12 it is 28 bytes in,
    // at entry 7. The check of S9 against S4 keeps it from falling before the table.
    vm.string_ptr_base = vm.string_ptr_table + vmaddr(s4) - vmaddr(s9);
    relocate_string_pointers(vm.string_ptr_table, uint32_t(s4), vm.string_area);
    // Routine entries are not relocated; they stay offsets from the image start, and
    // build_routine_records adds vm.image to each.
    vm.routine_table = vm.string_ptr_table + vmaddr(s4);
    vm.routine_count = count;
}

uint16_t image_entry_offset() { return vm_rd16(vm.image + image_hdr_entry_offset); }
uint16_t image_entry_routine() { return vm_rd16(vm.image + image_hdr_entry_routine); }
