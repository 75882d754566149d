# nginx for the benchmarks that download (sourced by bench/*/run.sh): one process, its
# configuration, logs and temporary folders in SCRATCH/nginx, serving SCRATCH/www.
#
#   bench_free_port                     prints a free TCP port on 127.0.0.1
#   bench_nginx_start SCRATCH HTTP...   writes the configuration (the lines HTTP... go in
#                                       its http block: server blocks, log formats) and
#                                       starts nginx in the background; sets nginx_pid
#   bench_nginx_wait URL [CURL_ARGS...] waits until URL answers (5 s at most); fails with
#                                       nginx's error log when nginx has ended
# The caller stops nginx (kill "$nginx_pid") in its own clean-up.

bench_free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

nginx_pid=
bench_nginx_start() {
    local scratch=$1 line
    shift
    # nginx's workers drop root for "nobody": they must be able to read the served files.
    chmod 755 "$scratch"
    mkdir -p "$scratch/www" "$scratch/nginx/logs" "$scratch/nginx/temp"
    {
        cat <<CONF
daemon off;
worker_processes 1;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path $scratch/nginx/temp/client;
    proxy_temp_path $scratch/nginx/temp/proxy;
    fastcgi_temp_path $scratch/nginx/temp/fastcgi;
    uwsgi_temp_path $scratch/nginx/temp/uwsgi;
    scgi_temp_path $scratch/nginx/temp/scgi;
CONF
        for line in "$@"; do
            printf '    %s\n' "$line"
        done
        echo "}"
    } >"$scratch/nginx/nginx.conf"
    # -e: nginx would otherwise open the system's error log before reading the configuration.
    nginx -p "$scratch/nginx/" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/logs/error.log" &
    nginx_pid=$!
    _bench_nginx_scratch=$scratch
}

bench_nginx_wait() {
    local url=$1
    shift
    for _ in $(seq 50); do
        curl -s -o /dev/null -r 0-0 "$@" "$url" && return 0
        if ! kill -0 "$nginx_pid" 2>/dev/null; then
            cat "$_bench_nginx_scratch/nginx/logs/error.log" >&2
            echo "nginx did not start" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "nginx did not answer $url" >&2
    return 1
}
