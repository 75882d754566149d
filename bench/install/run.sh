#!/usr/bin/env bash
# tools/bench install [RATE_MBIT]: under Wine, a whole tulip.vxcore.install.DoMetaInstall
# with .NET missing, from nginx behind a link of RATE_MBIT megabits a second (32 unless
# given: 3.8 MiB/s), made by a token bucket on the loopback of a network namespace of
# the benchmark's own, so every connection shares it as on a real line.
#
# Payloads of a real release's size (bench/install/make_payloads.py), published and
# signed as a release is: the .NET package (22 MiB; its setup stand-in takes 10 s),
# dependencies.zip (30 MiB, 3,000 files), installer.zip (5 MiB; the product installer
# stand-in runs 2 s). Flash Player is in place beforehand.
#
# In the same run, curl fetches the same three files one after another over the same
# link: the floor is max(all bytes' arrival, the .NET package's arrival + its setup's
# 10 s) + the product installer's 2 s. Prints the time to "Installed", the floor, the
# bytes a second DoMetaInstall in the same run fetches, the program's peak private
# bytes during the first and, last, "ratio N.NN" (ours / floor).
set -euo pipefail
: "${BENCH_ROOT:?run through tools/bench}"
cd "$BENCH_ROOT"
rate=${1:-32}
[[ "$rate" =~ ^[1-9][0-9]*$ ]] || {
    echo "usage: tools/bench install [RATE_MBIT]" >&2
    exit 2
}
dotnet_seconds=10
product_seconds=2
port=18479
. tools/wine-env.sh
. bench/lib/nginx.sh
if wine_env_can_run_32bit && [ -z "${BRIVOLA_NO_32BIT:-}" ]; then
    arch=win32 toolchain=mingw-i686 build=build/bench-install-windows
else
    arch=win64 toolchain=mingw-x86_64 build=build/bench-install-windows64
fi

if [ "${_BRIVOLA_BENCH_ROOM:-0}" != 1 ]; then
    # A release build as the demo's, with the test release key (so every payload is
    # checked as it streams) and without the 4000 ms pause before the host window.
    cmake -S . -B "$build" -G Ninja --toolchain "cmake/$toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DBRIVOLA_WIN_BENCH=ON -DBRIVOLA_NO_LAUNCH_PAUSE=ON \
        -DBRIVOLA_TEST_RELEASE_KEY="$HOME/.cache/brivola/test-release-key/key" \
        -DBRIVOLA_CONTENT_SERVER="http://127.0.0.1:$port" \
        -DBRIVOLA_FLASH_DOWNLOAD_SERVER="http://127.0.0.1:$port" \
        -DBRIVOLA_DOTNET_DOWNLOAD_SERVER="http://127.0.0.1:$port" >/dev/null
    if ! cmake --build "$build" -j2 --target BrivolaInstaller bench_timer install_flash_player \
        standin_product_installer standin_dotnet_setup >"$build/bench-build.log" 2>&1; then
        tail -30 "$build/bench-build.log" >&2
        echo "the benchmark's build failed: $build/bench-build.log" >&2
        exit 1
    fi
    why=$(wine_env_why_no_private_network) || why=""
    if [ -n "$why" ]; then
        echo "tools/bench install needs a network namespace of its own: $why" >&2
        exit 1
    fi
    exec unshare -n -- env _BRIVOLA_BENCH_ROOM=1 bash "$0" "$@"
fi

if [ "$arch" = win32 ]; then
    echo "build: 32-bit (the shipped architecture)"
else
    echo "build: 64-bit (this machine cannot run 32-bit programs)"
fi
# The link: loopback with an Ethernet-sized MTU (a token bucket passes no packet larger
# than its burst) and the rate.
ip link set lo up
ip link set lo mtu 1500
tc qdisc add dev lo root tbf rate "${rate}mbit" burst 32kb latency 500ms
echo "link: ${rate} Mbit/s ($(awk -v r="$rate" 'BEGIN{printf "%.2f", r*1e6/8/1048576}') MiB/s) for every connection together"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brivola-bench-install.XXXXXX")
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    wine_env_stop
    rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"

# The content, published as a release engineer does.
python3 bench/install/make_payloads.py "$scratch/payloads" "$build/stand-ins/Installer.exe" \
    "$build/stand-ins/dotnetfx.exe"
key=$(sed -n 's/^BRIVOLA_TEST_RELEASE_KEY_USED:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$key" ] || {
    echo "the benchmark's build holds no release key" >&2
    exit 1
}
server="http://127.0.0.1:$port"
dotnet_path=download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe
python3 tools/publish --key "$key" --out "$scratch/www" --content-server "$server" \
    --movie bench/install/install.movie \
    --dependencies "$scratch/payloads/dependencies.zip" \
    --installer "$scratch/payloads/installer.zip" \
    --payload "$server/$dotnet_path" "$scratch/payloads/dotnetfx.exe" >/dev/null
chmod -R a+rX "$scratch/www"

bench_nginx_start "$scratch" "log_format bytes '\$msec \$body_bytes_sent \$request_uri';" \
    "access_log $scratch/nginx/logs/access.log bytes;" \
    "server { listen 127.0.0.1:$port; root $scratch/www; }"
bench_nginx_wait "$server/$dotnet_path"

# The floor's arrival times: the same bytes, one file after another, over the same link.
arrival() { curl -s -f -o /dev/null -w '%{time_total}' "$server/$1"; }
t_dotnet=$(arrival "$dotnet_path")
t_deps=$(arrival apps/core/4.2/common/dependencies.zip)
t_inst=$(arrival apps/core/4.2/common/installer.zip)
curl_lines=$(wc -l <"$scratch/nginx/logs/access.log")

wine_env_start_display
wine_env_new_prefix "$scratch/prefix" "$arch"
winpath() { echo "Z:${1//\//\\}"; }
"$BRIVOLA_WINE" "$(winpath "$PWD/$build/stand-ins/flashplayer/install_flash_player.exe")" /S \
    </dev/null >/dev/null 2>&1
export BRIVOLA_DOTNET_SETUP_SECONDS=$dotnet_seconds
export BRIVOLA_PLAYER_TRANSCRIPT
BRIVOLA_PLAYER_TRANSCRIPT=$(winpath "$scratch/transcript.txt")
out=$("$BRIVOLA_WINE" "$(winpath "$PWD/$build/bench/startup/win/bench_timer.exe")" install \
    "$BRIVOLA_PLAYER_TRANSCRIPT" -- "$(winpath "$PWD/$build/src/BrivolaInstaller.exe")" \
    </dev/null 2>/dev/null | tr -d '\r') || true
value() { awk -v k="$1" '$1==k{print $2}' <<<"$out"; }
if [ "$(value outcome1)" != OnComplete ] || [ "$(value outcome2)" != OnComplete ]; then
    echo "$out" >&2
    tail -8 "$scratch/transcript.txt" >&2 || true
    echo "bench install: an install did not end in \"Installed\"" >&2
    exit 1
fi
ours=$(awk -v m="$(value install1_ms)" 'BEGIN{printf "%.2f", m/1000}')
second_start=$(value install2_start_unix_ms)
second_bytes=$(tail -n +"$((curl_lines + 1))" "$scratch/nginx/logs/access.log" |
    awk -v s="$second_start" '$1*1000 >= s {n += $2} END{print n+0}')
sizes=$(stat -c %s "$scratch/payloads/dotnetfx.exe" "$scratch/payloads/dependencies.zip" \
    "$scratch/payloads/installer.zip" | awk '{n += $1} END{printf "%.1f", n/1048576}')
floor=$(awk -v d="$t_dotnet" -v a="$t_deps" -v b="$t_inst" -v s="$dotnet_seconds" \
    -v p="$product_seconds" 'BEGIN{all=d+a+b; x=d+s; printf "%.2f", (all>x?all:x)+p}')
echo "payloads: $sizes MiB (.NET package 22 MiB, dependencies.zip, installer.zip)"
awk -v d="$t_dotnet" -v a="$t_deps" -v b="$t_inst" 'BEGIN{printf "curl, one after another: " \
    ".NET package arrives after %.2f s, all bytes after %.2f s\n", d, d+a+b}'
echo "floor = max(all bytes, .NET package + its ${dotnet_seconds} s setup) + the product installer's ${product_seconds} s: $floor s"
echo "ours: DoMetaInstall to \"Installed\": $ours s"
echo "second DoMetaInstall in the same run: $(awk -v m="$(value install2_ms)" 'BEGIN{printf "%.2f", m/1000}') s, bytes fetched: $second_bytes"
echo "peak private bytes during the first: $(awk -v p="$(value private_peak)" 'BEGIN{printf "%.1f MiB", p/1048576}')"
awk -v o="$ours" -v f="$floor" 'BEGIN{printf "ratio %.2f\n", o/f}'
