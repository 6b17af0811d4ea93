#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a short while (all at
# once) on a seed corpus made now from pydicom's sample files and the test fixtures, so that a
# crash that comes back shows. QW_FUZZ_SECONDS sets the time of each run (default 30).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug info would otherwise put the build folder into every hash and defeat that reuse.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
seconds=${QW_FUZZ_SECONDS:-30}
targets=(guard summary pixels archive dataset cprstate dicomweb reading_objects segmentation hanging dicomdir relay)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQW_FUZZ=ON -DQW_BUILD_TESTS=OFF -DQW_BUILD_BENCH=OFF >/dev/null
find build-fuzz -path '*_autogen/timestamp' -delete
cmake --build build-fuzz -j "$(nproc)" --target fuzz_seeds "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/datasets" "$work/archives" "$work/zip" "$work/states" "$work/web" "$work/segs" \
  "$work/hanging" "$work/relay" \
  "$work/dicomdirs" "$work/medium/DICOM"
# Small samples only: each run is short.
data=/usr/lib/python3/dist-packages/pydicom/data
find "$data/test_files" "$data/charset_files" -type f -name '*.dcm' -size -48k -print0 \
  | while IFS= read -r -d '' f; do cp "$f" "$work/files/$(basename "$(dirname "$f")")_$(basename "$f")"; done
build-fuzz/fuzz/fuzz_seeds "$work/files" "$work/datasets" "$work/states" "$work/web" "$work/hanging" "$work/relay"
# Segmentations: ours, other tools' binary and fractional ones and a structure set (pydicom's).
cp "$work/files/segmentation_ours.dcm" "$work/segs/"
reference=tests/support/seg_reference.py
/usr/bin/python3 $reference write-seg "$work/segs/binary.dcm" --binary --oblique >/dev/null
/usr/bin/python3 $reference write-seg "$work/segs/occupancy.dcm" --occupancy --truncate >/dev/null
/usr/bin/python3 $reference write-seg "$work/segs/probability.dcm" --probability --undescribed >/dev/null
ct="$data/test_files/CT_small.dcm"
# Deflated seeds for every reader of whole objects: a small file that inflates far must be refused
# at once, not parsed for minutes (hence the short per-input time limit below).
dcmconv -q +td "$work/segs/segmentation_ours.dcm" "$work/segs/segmentation_deflated.dcm"
cp "$work/files"/hostile_deflated_*.dcm "$work/segs/"
/usr/bin/python3 $reference write-rtstruct "$work/segs/rtstruct.dcm" "$ct" "$ct" "$ct" >/dev/null
# Archives carry a selector byte: 0 for ZIP, 1 for 7-Zip.
ls -S "$work/files" | tail -n 4 | sed "s|^|$work/files/|" | xargs cp -t "$work/zip"
(cd "$work/zip" && zip -q -r ../a.zip . && 7z a -bd -bso0 ../a.7z . >/dev/null)
{ printf '\0'; cat "$work/a.zip"; } > "$work/archives/seed_zip"
{ printf '\1'; cat "$work/a.7z"; } > "$work/archives/seed_7z"

# DICOMDIRs: the toolkit's over a few samples in each profile family, and pydicom's.
for f in CT_small MR_small JPGExtended MR_small_jp2klossless MR_small_jpeg_ls_lossless; do
  cp "$data/test_files/$f.dcm" "$work/medium/DICOM/$(echo "$f" | tr -cd 'A-Za-z' | tr a-z A-Z | cut -c1-8)"
done
for p in gp fl f2 mi; do
  (cd "$work/medium" && dcmmkdir -q -P$p +I -nb +D "$work/dicomdirs/dcmmkdir_$p" +r DICOM >/dev/null 2>&1 || true)
done
cp "$work/files"/hostile_deflated_*.dcm "$work/dicomdirs/"
find "$data/test_files/dicomdirtests" -type f -iname 'DICOMDIR*' -size -48k -print0 \
  | while IFS= read -r -d '' f; do cp "$f" "$work/dicomdirs/pydicom_$(basename "$(dirname "$f")")_$(basename "$f")"; done
declare -A corpus=([guard]=files [summary]=files [pixels]=files [archive]=archives [dataset]=datasets
  [cprstate]=states [dicomweb]=web [reading_objects]=files [segmentation]=segs [hanging]=hanging [dicomdir]=dicomdirs [relay]=relay)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/new_$t" "$work/out_$t"
  asan=$ASAN_OPTIONS
  # libarchive asks for whatever an archive's header claims and copes with a null answer, as it
  # gets from malloc outside the sanitizer; the sanitizer would abort on a terabyte first.
  [ "$t" = archive ] && asan="$asan:allocator_may_return_null=1"
  (cd "$work/out_$t" && ASAN_OPTIONS=$asan exec timeout $((seconds + 120)) "$OLDPWD/build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -rss_limit_mb=2560 -timeout=10 -max_len=65536 -detect_leaks=0 -artifact_prefix="$work/out_$t/" \
      "$work/new_$t" "$work/${corpus[$t]}" >"$work/out_$t/log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/out_$t/log" | tail -n 1 || true)"
  else
    failed=$((failed + 1))
    echo "fuzz_$t FAILED; its log ends:"
    tail -n 60 "$work/out_$t/log"
    for crash in "$work/out_$t"/crash-* "$work/out_$t"/oom-* "$work/out_$t"/timeout-*; do
      [ -e "$crash" ] && { echo "input (base64) $(basename "$crash"):"; base64 -w 0 "$crash" | head -c 20000; echo; }
    done
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
