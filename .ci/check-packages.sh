#!/usr/bin/env bash
# Builds the packages a user downloads (the .tar.gz of the Linux build, the
# .zip of the Windows build), unpacks each into a scratch folder and checks
# them as a user would use them:
# - each holds the executable, the viewer and the README, and nothing else;
# - the unpacked textdump, run on the sample data file for each language,
#   writes the same output file, messages and exit status, byte for byte, as
#   the build tree's textdump (build/, and build-windows/ for the .exe);
# - the unpacked show_utf16 shows that output file as the build tree's does;
# - the unpacked textinsert (and textinsert.exe) put each unedited sample
#   dump back into a file equal to the sample;
# - the unpacked textdump.exe still carries its version resource.
# The Windows programs run under wine through cmake/wine-run.sh, as the tests
# do. Fails on the first difference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --workflow --preset package
cmake --workflow --preset windows-package

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
version=$(cache_value build CMAKE_PROJECT_VERSION)
wine=(cmake/wine-run.sh "$(cache_value build-windows TEXTDUMP_WINE)")
# The resource compiler the toolchain file names.
windres=x86_64-w64-mingw32-windres

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

# unpack ARCHIVE FOLDER EXE: unpacks ARCHIVE into $work, where it must make
# FOLDER holding the three programs (names ending in EXE) and the README.
unpack() {
    local archive=$1 folder=$2 exe=$3
    (cd "$work" && cmake -E tar xf "$root/$archive")
    local expected
    expected=$(printf '%s\n' "bin/show_utf16$exe" "bin/textdump$exe" "bin/textinsert$exe" \
        share/doc/textdump/README.md)
    [[ -d $work/$folder &&
        $(cd "$work/$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) == "$expected" ]] ||
        fail "$archive does not unpack into $folder/ holding exactly:" $expected
    cmp -s "$work/$folder/share/doc/textdump/README.md" README.md ||
        fail "$archive: README.md differs from the source's"
}

# run NAME PATH_PREFIX COMMAND...: runs COMMAND IN OUT L on the sample for each
# language letter, keeping the output file, the standard streams and the exit
# status under $work/NAME-L.*. Under wine the paths get the drive Z:.
run() {
    local name=$1 path=$2
    shift 2
    for letter in V S; do
        local status=0
        "$@" "$path$work/sample.dat" "$path$work/$name-$letter.txt" "$letter" \
            >"$work/$name-$letter.stdout" 2>"$work/$name-$letter.stderr" || status=$?
        echo "$status" >"$work/$name-$letter.status"
    done
}

# same NAME REFERENCE: every file run kept for NAME equals REFERENCE's.
same() {
    for letter in V S; do
        for part in txt stdout stderr status; do
            cmp "$work/$2-$letter.$part" "$work/$1-$letter.$part" ||
                fail "$1 differs from $2 for language $letter ($part)"
        done
    done
}

linux=textdump-$version-Linux-x86_64
windows=textdump-$version-win64
unpack "build/$linux.tar.gz" "$linux" ""
unpack "build-windows/$windows.zip" "$windows" .exe
linux=$work/$linux
windows=$work/$windows

build/make_sample "$work/sample.dat"
run reference "" build/textdump
for letter in V S; do
    [[ $(cat "$work/reference-$letter.status") == 0 ]] &&
        grep -q $'^Total= [1-9][0-9]*\r$' "$work/reference-$letter.stderr" ||
        fail "build/textdump does not convert the sample for language $letter"
done
run linux-package "" "$linux/bin/textdump"
same linux-package reference
run windows-build Z: "${wine[@]}" build-windows/textdump.exe
same windows-build reference
run windows-package Z: "${wine[@]}" "$windows/bin/textdump.exe"
same windows-package reference

build/show_utf16 "$work/reference-V.txt" >"$work/show-build"
"$linux/bin/show_utf16" "$work/reference-V.txt" >"$work/show-linux"
cmp "$work/show-build" "$work/show-linux" || fail "the packaged show_utf16 shows another text"
"${wine[@]}" build-windows/show_utf16.exe "Z:$work/reference-V.txt" >"$work/show-windows-build"
"${wine[@]}" "$windows/bin/show_utf16.exe" "Z:$work/reference-V.txt" >"$work/show-windows"
cmp "$work/show-windows-build" "$work/show-windows" ||
    fail "the packaged show_utf16.exe shows another text"

# The unpacked textinsert puts each unedited sample dump back: the same file.
for letter in V S; do
    "$linux/bin/textinsert" "$work/sample.dat" "$work/reference-$letter.txt" \
        "$work/inserted-$letter.dat" "$letter" 2>/dev/null ||
        fail "the packaged textinsert does not put the sample's $letter texts back"
    cmp "$work/sample.dat" "$work/inserted-$letter.dat" ||
        fail "the packaged textinsert changes the sample for language $letter"
    "${wine[@]}" "$windows/bin/textinsert.exe" "Z:$work/sample.dat" "Z:$work/reference-$letter.txt" \
        "Z:$work/inserted-exe-$letter.dat" "$letter" 2>/dev/null ||
        fail "the packaged textinsert.exe does not put the sample's $letter texts back"
    cmp "$work/sample.dat" "$work/inserted-exe-$letter.dat" ||
        fail "the packaged textinsert.exe changes the sample for language $letter"
done

for program in textdump textinsert; do
    cmake -DWINDRES="$windres" -DEXECUTABLE="$windows/bin/$program.exe" -DVERSION="$version" \
        -DFILE_NAME="$program.exe" -P cmake/check_version_resource.cmake
done

echo "packages: ${linux##*/}.tar.gz and ${windows##*/}.zip unpack and convert the sample" \
    "as the build trees do"
