#!/usr/bin/env bash
# tools/bench download-https [RUNS]: our downloader over https against itself over
# plain http, in the same sitting, under Wine; curl over https on the host beside it.
#
# nginx on 127.0.0.1 serves one 256 MiB file on two ports: plain http, and https with a
# certificate from a test authority made here with openssl and trusted by this run's own
# Wine prefix alone (add_root_cert). https_fetch (the program's HttpDownloader, a
# Windows build: the 32-bit one where 32-bit programs run) fetches it RUNS (5) times
# over each, in turn, timed from start to exit; curl --cacert likewise over https. Prints
# the medians in MiB/s and, last, "ratio N.NN" (ours over https / ours over http; the
# goal is at least 0.80). Everything lives in one scratch folder, removed at exit.
set -euo pipefail
runs=${1:-5}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || {
    echo "usage: tools/bench download-https [RUNS]" >&2
    exit 2
}
: "${BENCH_ROOT:?run through tools/bench}"
cd "$BENCH_ROOT"
. tools/wine-env.sh
. bench/lib/nginx.sh
size_mib=256
if wine_env_can_run_32bit && [ -z "${BRIVOLA_NO_32BIT:-}" ]; then
    arch=win32 preset=windows
else
    arch=win64 preset=windows64
fi
echo "build: the $preset preset's https_fetch"
cmake --preset "$preset" >/dev/null
if ! cmake --build --preset "$preset" --target https_fetch add_root_cert >/dev/null; then
    echo "the benchmark's build failed" >&2
    exit 1
fi
build=build/$preset

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brivola-bench-https.XXXXXX")
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    wine_env_stop
    rm -rf "$scratch"
}
trap cleanup EXIT
winpath() { echo "Z:${1//\//\\}"; }

# The test authority and the server's certificate for "localhost".
(
    cd "$scratch"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Brivola Bench Authority" \
        -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n' \
        >server.ext
    openssl req -newkey rsa:2048 -nodes -sha256 -subj /CN=localhost -keyout server.key \
        -out server.csr
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
        -extfile server.ext -out server.pem
    openssl x509 -in ca.pem -outform der -out ca.der
) >/dev/null 2>&1

wine_env_start_display
wine_env_new_prefix "$scratch/prefix" "$arch"
"$BRIVOLA_WINE" "$(winpath "$PWD/$build/tests/add_root_cert.exe")" "$(winpath "$scratch/ca.der")" \
    </dev/null >/dev/null 2>&1

mkdir -p "$scratch/www" "$scratch/out"
fallocate -l "${size_mib}MiB" "$scratch/www/file.bin"
chmod 644 "$scratch/www/file.bin" "$scratch/server.key"
plain_port=$(bench_free_port)
secure_port=$(bench_free_port)
bench_nginx_start "$scratch" "access_log off;" "tcp_nopush on;" \
    "server { listen 127.0.0.1:$plain_port; root $scratch/www; }" \
    "server { listen 127.0.0.1:$secure_port ssl; root $scratch/www;" \
    "    ssl_certificate $scratch/server.pem; ssl_certificate_key $scratch/server.key; }"
plain="http://127.0.0.1:$plain_port/file.bin"
secure="https://localhost:$secure_port/file.bin"
bench_nginx_wait "$secure" --cacert "$scratch/ca.pem"
# Warm-up, not timed: the file in the page cache, Wine's own DLLs loaded once.
curl -s -f -o /dev/null "$plain"

bytes=$((size_mib * 1024 * 1024))
target="$scratch/out/file.bin"
fetch=$(winpath "$PWD/$build/tests/https_fetch.exe")
now() { date +%s%N; }
rate=
timed() {
    local start end got
    start=$(now)
    "$@" </dev/null >/dev/null 2>"$scratch/run.log" || {
        cat "$scratch/run.log" "$scratch/result.txt" >&2 2>/dev/null || true
        echo "bench download-https: $* failed" >&2
        exit 1
    }
    end=$(now)
    got=$(stat -c %s "$target")
    if [ "$got" -ne "$bytes" ]; then
        echo "bench download-https: $* wrote $got bytes, not $bytes" >&2
        exit 1
    fi
    rm -f "$target"
    rate=$(awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1048576 / (ns / 1e9) }')
}
ours() {
    "$BRIVOLA_WINE" "$fetch" "$1" "$(winpath "$target")" "$(winpath "$scratch/result.txt")"
}
timed ours "$secure"
timed ours "$plain"

over_http=() over_https=() theirs=()
for ((i = 0; i < runs; i++)); do
    timed ours "$plain"
    over_http+=("$rate")
    timed ours "$secure"
    over_https+=("$rate")
    timed curl -s -f --cacert "$scratch/ca.pem" -o "$target" "$secure"
    theirs+=("$rate")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
http_median=$(median "${over_http[@]}")
https_median=$(median "${over_https[@]}")
curl_median=$(median "${theirs[@]}")
echo "download-https: $size_mib MiB from nginx on 127.0.0.1, $runs runs each, in turn, median MiB/s"
echo "ours over http  (Wine, $arch)  MiB/s: ${over_http[*]}  median $http_median"
echo "ours over https (Wine, $arch)  MiB/s: ${over_https[*]}  median $https_median"
echo "curl over https (host)         MiB/s: ${theirs[*]}  median $curl_median"
awk -v s="$https_median" -v p="$http_median" 'BEGIN {
    r = s / p
    printf "goal ours over https >= 0.80 of ours over http: %s\n", (r >= 0.80) ? "met" : "missed"
    printf "ratio %.2f\n", r
}'
