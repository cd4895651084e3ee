#!/usr/bin/env bash
# Builds the .deb from a finished build tree, checks its contents and its
# Depends, unpacks it into a scratch root and uses what it installed:
# ybbind finds the yb beside it, the bound program runs, man reads the
# pages, bash completion loads.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/yb-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
[ -f "$deb" ] || fail "no .deb written"

# The files a user expects, where Debian puts them.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/list"
for f in /usr/bin/yb /usr/bin/ybasm /usr/bin/ybdis /usr/bin/ybbind \
         /usr/share/man/man1/yb.1 /usr/share/man/man1/ybasm.1 /usr/share/man/man1/ybdis.1 \
         /usr/share/man/man1/ybbind.1 /usr/share/doc/yarrow-basic/README.md \
         /usr/share/doc/yarrow-basic/LICENSE /usr/share/doc/yarrow-basic/bifs.md \
         /usr/share/doc/yarrow-basic/assembly.md \
         /usr/share/bash-completion/completions/ybasm /usr/share/bash-completion/completions/ybdis \
         /usr/share/bash-completion/completions/ybbind; do
    grep -qx -- "$f\(\.gz\)\?" "$work/list" || fail "the package lacks $f"
done
if grep -q '/usr/bin/yb_tests\|/include/' "$work/list"; then fail "the package holds test or build files"; fi
# The sound module, which yb loads on the first sound.
module=$(grep -x '/usr/lib/\(.*/\)\?yarrow-basic/yb-audio\.so' "$work/list" || true)
[ -n "$module" ] || fail "the package lacks the sound module yb-audio.so"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6printsupport6 libqt6multimedia6 libjpeg62-turbo libmimalloc2.0 libcups2; do
    case ", $depends," in *", $p"[\ ,]*) ;; *) fail "Depends lacks $p: $depends" ;; esac
done
[ "$(dpkg-deb -f "$deb" Package)" = yarrow-basic ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)

# Install into a scratch root and use it.
root=$work/root
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/ybasm" --version | grep -qF "$version" || fail "ybasm --version does not say $version"
if readelf -S "$root/usr/bin/yb" | grep -q '\.symtab'; then fail "the installed yb is not stripped"; fi
# Sound and CUPS printing are loaded when first used, never at start-up.
if readelf -d "$root/usr/bin/yb" | grep NEEDED | grep -q 'libQt6Multimedia\|libcups'; then
    fail "the installed yb links Qt Multimedia or libcups"
fi
cat >"$work/p.ybs" <<'YBS'
routine main
        prologue unit
          num total
        endprologue
        mov 6, total
        end 0
YBS
"$root/usr/bin/ybasm" "$work/p.ybs" -o "$work/p.img"
"$root/usr/bin/ybbind" "$work/p.img" -o "$work/prog" 2>"$work/bind.err" || { cat "$work/bind.err" >&2; fail "ybbind"; }
[ ! -s "$work/bind.err" ] || { cat "$work/bind.err" >&2; fail "ybbind warned on an installed, stripped yb"; }
cmp -s <(head -c "$(stat -c %s "$root/usr/bin/yb")" "$work/prog") "$root/usr/bin/yb" ||
    fail "the installed ybbind did not bind the installed yb"
QT_QPA_PLATFORM=offscreen "$work/prog" || fail "the bound program failed"
# A program in the installed tree finds the installed sound module (it plays
# silence where no sound server answers); the debug log beside it says so.
cat >"$work/sound.ybs" <<'YBS'
routine main
        prologue unit
          str a
        endprologue
        cat "\x00\x00\x01\xb8\x00\x14", "", a
        bif 42(a)
        end 0
YBS
"$root/usr/bin/ybasm" "$work/sound.ybs" -o "$work/sound.img"
"$root/usr/bin/ybbind" "$work/sound.img" -o "$root/usr/bin/sound-prog" 2>/dev/null || fail "ybbind of the sound program"
: >"$root/usr/bin/debug"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/sound-prog" || fail "the sound program failed"
if grep -q 'sound module .* not loaded' "$root/usr/bin/debug"; then
    cat "$root/usr/bin/debug" >&2
    fail "the installed program did not load the installed sound module"
fi
"$root/usr/bin/ybbind" --extract "$work/prog" -o "$work/back.img"
cmp -s "$work/p.img" "$work/back.img" || fail "extract gave another image"

if command -v man >/dev/null; then
    MANPATH=$root/usr/share/man man -w yb | grep -q "^$root/" || fail "man does not find yb(1)"
    MANPATH=$root/usr/share/man MANWIDTH=80 man yb 2>/dev/null | grep -q "every argument belongs to the program" ||
        fail "man yb does not show the page"
fi
bash -c "source '$root/usr/share/bash-completion/completions/ybasm' && complete -p ybasm ybdis ybbind" >/dev/null ||
    fail "the bash completion does not load"
echo "package test: $(basename "$deb") ok"
