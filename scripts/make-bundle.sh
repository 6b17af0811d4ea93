#!/bin/bash
# Makes the program copy that a portable study carries: the executable, the shared libraries it
# needs beyond the base system (glibc, the C++ runtime, the OpenGL driver and the X client
# library stay the recipient's), the Qt plugins with their own libraries, qt.conf and a manifest
# of every file, which the program copies and zips.
# Usage: make-bundle.sh <program> <out folder>
set -euo pipefail
program=$1
out=$2
rm -rf "$out"
mkdir -p "$out/lib" "$out/plugins"
cp -p "$program" "$out/"

plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
for group in platforms xcbglintegrations imageformats iconengines sqldrivers tls platforminputcontexts \
    printsupport networkinformation; do
    [ -d "$plugins/$group" ] || continue
    mkdir -p "$out/plugins/$group"
    cp -p "$plugins/$group"/*.so "$out/plugins/$group/" 2>/dev/null || true
done

is_base() {
    case "$(basename "$1")" in
        ld-linux*|libc.so*|libm.so*|libdl.so*|librt.so*|libpthread.so*|libresolv.so*|libutil.so*|libmvec.so*) return 0 ;;
        libstdc++.so*|libgcc_s.so*) return 0 ;;
        libGL.so*|libGLX*|libGLdispatch*|libEGL*|libOpenGL*|libgbm*|libdrm*|libvulkan*) return 0 ;;
        libX11.so*|libxcb.so*|libX11-xcb.so*|libXau*|libXdmcp*|libbsd*|libmd.so*) return 0 ;;
    esac
    return 1
}

# Every library that the program or a plugin needs, by its soname.
find "$out" -type f \( -name '*.so' -o -path "$out/$(basename "$program")" \) -print0 |
    xargs -0 ldd 2>/dev/null | awk '/=> \// { print $3 }' | sort -u |
    while read -r lib; do
        is_base "$lib" && continue
        cp -pL "$lib" "$out/lib/$(basename "$lib")"
    done

printf '[Paths]\nPrefix = .\nPlugins = plugins\nLibraries = lib\n' > "$out/qt.conf"
# The manifest lists itself last, so that a copy made from it carries it too.
(cd "$out" && find . -type f ! -name quarnelwick.manifest | sed 's|^\./||' | sort && echo quarnelwick.manifest) \
    > "$out/quarnelwick.manifest.tmp"
mv "$out/quarnelwick.manifest.tmp" "$out/quarnelwick.manifest"
echo "bundle: $(wc -l < "$out/quarnelwick.manifest") files, $(du -sh "$out" | cut -f1) in $out"
