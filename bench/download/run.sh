#!/usr/bin/env bash
# The download benchmark, run by `tools/bench download [RUNS]` (RUNS: 5 unless given).
#
# nginx on 127.0.0.1 (a private configuration, a free port, sendfile on) serves one
# 512 MiB file. It is fetched RUNS times each, in turn, by bench_download (our
# HttpDownloader::downloadToFile, which writes "<target>.part" and renames it), by
# bench_download --check (the same, hashed with SHA-256 as it streams and checked against
# a release manifest's entry, as the program fetches its payloads) and by `curl -s -o`,
# into a file on the same file system, removed after each run. Each run is timed from
# process start to exit. Prints the three medians in MiB/s, our peak resident size, the
# ratio without the check and, last, "ratio N.NN" (ours with the check / curl's).
#
# Then the flaky run: tools/content_server.py serves the same file (sendfile, as nginx
# does), and ours (checked, tries again without pausing) fetches it RUNS times clean and
# RUNS times with the connection cut five times (PATH.cut: after a sixth of the file, for
# the first five answers), in turn. Prints the bytes the server sent for the flaky
# downloads / their size (goal at most 1.01, from its transfer log) and the flaky time
# against the clean one (medians; goal at most 1.2).
#
# Everything lives in one scratch folder that is removed at exit, with nginx and the
# content server stopped by their pids.
set -euo pipefail

runs=${1:-5}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || {
    echo "usage: tools/bench download [RUNS]" >&2
    exit 2
}
: "${BENCH_EXE:?run through tools/bench}" "${BENCH_ROOT:?run through tools/bench}"
size_mib=512

. "$BENCH_ROOT/bench/lib/nginx.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brivola-bench-download.XXXXXX")
content_pid=
cleanup() {
    local pid
    for pid in $nginx_pid $content_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/www" "$scratch/out"
# fallocate: 512 MiB of zeros without writing them; served from the page cache after
# the warm-up like any other file (nothing is compressed on the way).
fallocate -l "${size_mib}MiB" "$scratch/www/file.bin"
chmod 644 "$scratch/www/file.bin"

port=$(bench_free_port)
bench_nginx_start "$scratch" "access_log off;" "tcp_nopush on;" \
    "server { listen 127.0.0.1:$port; root $scratch/www; }"
url="http://127.0.0.1:$port/file.bin"
bench_nginx_wait "$url"
# Warm-up, not timed: the served file is in the page cache from here on.
curl -s -f -o /dev/null "$url"

bytes=$((size_mib * 1024 * 1024))
# What the release manifest would list for the file.
digest=$(sha256sum "$scratch/www/file.bin" | cut -d' ' -f1)
target="$scratch/out/file.bin"
now() { date +%s%N; }

# Times one download into $target (the command given) and sets `rate` to its MiB/s;
# checks the file's size (and, when `verify` is 1, its bytes), then removes it.
rate=
timed() {
    local start end got
    start=$(now)
    "$@"
    end=$(now)
    got=$(stat -c %s "$target")
    if [ "$got" -ne "$bytes" ]; then
        echo "bench download: $1 wrote $got bytes, not $bytes" >&2
        exit 1
    fi
    if [ "$verify" -eq 1 ] && ! cmp -s "$target" "$scratch/www/file.bin"; then
        echo "bench download: $1 wrote other bytes than served" >&2
        exit 1
    fi
    rm -f "$target"
    rate=$(awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1048576 / (ns / 1e9) }')
}

ours_once() {
    if ! "$BENCH_EXE" "$@" "$url" "$target" >"$scratch/ours.out" 2>"$scratch/ours.log"; then
        cat "$scratch/ours.log" >&2
        exit 1
    fi
    kib=$(awk '$1 == "peak_rss_kib" { print $2 }' "$scratch/ours.out")
    if [ "$kib" -gt "$peak_kib" ]; then
        peak_kib=$kib
    fi
}

ours=()
checked=()
theirs=()
peak_kib=0
for ((i = 0; i < runs; i++)); do
    verify=$((i == 0))
    timed ours_once
    ours+=("$rate")
    timed ours_once --check "$bytes" "$digest"
    checked+=("$rate")
    timed curl -s -f -o "$target" "$url"
    theirs+=("$rate")
done

# The flaky run, against our content server.
python3 "$BENCH_ROOT/tools/content_server.py" --root "$scratch/www" --port 0 \
    --port-file "$scratch/content.port" --transfer-log "$scratch/transfers.txt" \
    >/dev/null 2>&1 &
content_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/content.port" ] && break
    kill -0 "$content_pid" 2>/dev/null || {
        echo "bench download: the content server did not start" >&2
        exit 1
    }
    sleep 0.1
done
content="http://127.0.0.1:$(cat "$scratch/content.port")"
cut=$((bytes / 6))
clean=()
flaky=()
flaky_sent=0
for ((i = 0; i < runs; i++)); do
    verify=$((i == 0))
    url="$content/file.bin"
    timed ours_once --no-pauses --check "$bytes" "$digest"
    clean+=("$rate")
    # A name of its own for each flaky download: the cuts are counted per path.
    ln "$scratch/www/file.bin" "$scratch/www/flaky-$i.bin"
    echo "$cut 5" >"$scratch/www/flaky-$i.bin.cut"
    url="$content/flaky-$i.bin"
    timed ours_once --no-pauses --check "$bytes" "$digest"
    flaky+=("$rate")
    # The server logs an answer just after its last byte: wait for the sixth line.
    sent=
    for _ in $(seq 50); do
        sent=$(awk -v p="/flaky-$i.bin" '$3 == p { s += $2; n++ } END { if (n == 6) print s }' \
            "$scratch/transfers.txt")
        [ -n "$sent" ] && break
        sleep 0.1
    done
    if [ -z "$sent" ]; then
        echo "bench download: the flaky download did not take six answers:" >&2
        grep -F "/flaky-$i.bin" "$scratch/transfers.txt" >&2 || true
        exit 1
    fi
    flaky_sent=$((flaky_sent + sent))
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
clean_median=$(median "${clean[@]}")
flaky_median=$(median "${flaky[@]}")
ours_median=$(median "${ours[@]}")
checked_median=$(median "${checked[@]}")
curl_median=$(median "${theirs[@]}")

echo "download: $size_mib MiB from nginx on 127.0.0.1, $runs runs each, in turn, median MiB/s"
echo "ours  (HttpDownloader)          MiB/s: ${ours[*]}  median $ours_median"
echo "ours, SHA-256 checked (program) MiB/s: ${checked[*]}  median $checked_median"
echo "curl                            MiB/s: ${theirs[*]}  median $curl_median"
echo "ours peak resident size: $peak_kib KiB"
echo "flaky: the same file from tools/content_server.py, checked, cut 5 times, $runs runs each;"
echo "  tried again at once (the program's pauses, 0.5 to 1 s after a cut that got further, left out)"
echo "ours clean                      MiB/s: ${clean[*]}  median $clean_median"
echo "ours cut 5 times                MiB/s: ${flaky[*]}  median $flaky_median"
awk -v s="$flaky_sent" -v b="$((bytes * runs))" -v c="$clean_median" -v f="$flaky_median" 'BEGIN {
    r = s / b
    printf "flaky bytes fetched / size %.4f (goal <= 1.01: %s)\n", r, (r <= 1.01) ? "met" : "missed"
    t = c / f
    printf "flaky time / clean time %.2f (goal <= 1.20: %s)\n", t, (t <= 1.2) ? "met" : "missed"
}'
awk -v o="$ours_median" -v k="$checked_median" -v c="$curl_median" 'BEGIN {
    printf "ratio without the check %.2f\n", o / c
    r = k / c
    printf "goal ours (checked) >= 0.90 of curl: %s\n", (r >= 0.90) ? "met" : "missed"
    printf "ratio %.2f\n", r
}'
