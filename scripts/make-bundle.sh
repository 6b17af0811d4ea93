#!/bin/bash
# Makes the program copy that a portable study carries: the executable, every shared library it
# and its Qt plugins need except the C library and the C++ runtime (which every Debian system has
# and which must stay the recipient's own), the plugins, Qt's Russian texts, qt.conf and a manifest
# of every file, which the program copies and zips. The executable finds "lib" through its RPATH
# ($ORIGIN/lib, set in bundle.cmake); the libraries and plugins get run paths to it relative to
# themselves.
# Usage: make-bundle.sh <program> <out folder>
set -euo pipefail
program=$1
out=$2
# Built beside the old copy and swapped in at the end: an export running meanwhile never sees a
# half-made bundle.
work="$out.new"
rm -rf "$work"
mkdir -p "$work/lib" "$work/plugins" "$work/translations"
cp -p "$program" "$work/"
# The symbols of the crash reports stay (the dynamic symbol table); the debugging sections would
# be most of what the copy weighs.
strip --strip-debug "$work/$(basename "$program")"

plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS 2>/dev/null || echo /usr/share/qt6/translations)
# "platforms" holds xcb (desktops) and offscreen (no display) among others.
for group in platforms platformthemes xcbglintegrations egldeviceintegrations imageformats iconengines \
    sqldrivers tls platforminputcontexts printsupport networkinformation; do
    [ -d "$plugins/$group" ] || continue
    for plugin in "$plugins/$group"/*.so; do
        [ -e "$plugin" ] || continue
        # A plugin whose own libraries are missing here could not load anywhere: left out.
        ldd "$plugin" 2>/dev/null | grep -q 'not found' && continue
        mkdir -p "$work/plugins/$group"
        cp -p "$plugin" "$work/plugins/$group/"
    done
done
for qm in "$translations"/qtbase_ru.qm "$translations"/qt_ru.qm; do
    [ -e "$qm" ] && cp -p "$qm" "$work/translations/"
done

is_base() {
    case "$(basename "$1")" in
        ld-linux*|libc.so*|libm.so*|libdl.so*|librt.so*|libpthread.so*|libresolv.so*|libutil.so*|libmvec.so*) return 0 ;;
        libanl.so*|libnss_*|libBrokenLocale.so*|libthread_db.so*) return 0 ;;
        libstdc++.so*|libgcc_s.so*) return 0 ;;
    esac
    return 1
}

# Every library that the program or a plugin needs, by its soname (ldd follows the whole chain).
{ find "$work" -type f \( -name '*.so' -o -path "$work/$(basename "$program")" \) -print0 |
    xargs -0 ldd 2>/dev/null || true; } | awk '/=> \// { print $1, $3 }' | sort -u |
    while read -r soname lib; do
        is_base "$lib" && continue
        cp -L "$lib" "$work/lib/$soname"
    done

# Every library and plugin finds the copy's libraries by a run path relative to itself, so the
# folder runs wherever it is put, and a library loaded later never reaches for the system's.
command -v patchelf >/dev/null || { echo "make-bundle.sh: patchelf is missing (scripts/setup.sh installs it)" >&2; exit 1; }
for lib in "$work"/lib/*; do
    patchelf --set-rpath '$ORIGIN' "$lib"
done
for plugin in "$work"/plugins/*/*.so; do
    [ -e "$plugin" ] || continue
    patchelf --set-rpath '$ORIGIN/../../lib' "$plugin"
done

# The DICOM toolkit's data dictionaries, from the path compiled into its library (the program
# names them in DCMDICTPATH when it finds them here).
dcmdata=$(find "$work/lib" -name 'libdcmdata.so*' | head -n1)
if [ -n "$dcmdata" ]; then
    mkdir -p "$work/dcmtk"
    for dict in $(strings "$dcmdata" | grep -m1 '/dicom\.dic' | tr ':' ' '); do
        [ -f "$dict" ] && cp -p "$dict" "$work/dcmtk/"
    done
fi

# The relay program and its installer, which the remote-access set-up uploads to the user's server.
if [ -d "$(dirname "$program")/relay" ]; then
    mkdir -p "$work/relay"
    cp -p "$(dirname "$program")/relay/"* "$work/relay/"
    strip --strip-debug "$work/relay/"kavrilon-relay-linux-*
fi

printf '[Paths]\nPrefix = .\nPlugins = plugins\nLibraries = lib\nTranslations = translations\n' > "$work/qt.conf"
# The manifest lists itself last, so that a copy made from it carries it too.
# Its first line names the executable the bundle was made from (size, time of change in seconds):
# a build tree's program copies the bundle only when that is itself.
(echo "# program $(stat -c '%s %Y' "$program")" && cd "$work" && find . -type f ! -name quarnelwick.manifest |
    sed 's|^\./||' | sort && echo quarnelwick.manifest) > "$work/quarnelwick.manifest"
rm -rf "$out"
mv "$work" "$out"
echo "bundle: $(wc -l < "$out/quarnelwick.manifest") files, $(du -sh "$out" | cut -f1) in $out"
