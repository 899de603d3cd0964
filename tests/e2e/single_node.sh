#!/usr/bin/env bash
# The real binary on a single-node root, with a real nats-server on this test's
# private loopback: command line, start-up, redundancy signals, the instance guard,
# an orderly stop, the start-up errors, a bus password kept out of every file, and
# the modes of the service's own files.
set -u
binary=$1
status_binary=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

work=$(mktemp -d)
nats_pid=
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill -9 "$service_pid" 2>/dev/null
  [ -n "$nats_pid" ] && kill "$nats_pid" 2>/dev/null && wait "$nats_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/node1
make_root "$root" "$binary" node1 10.99.0.1 127.0.0.1
vantrel=$root/app/bin/vantrel
cp "$status_binary" "$root/app/bin/vantrel-status"

start_nats() {
  nats-server -a 127.0.0.1 -p 4222 >"$work/nats.log" 2>&1 &
  nats_pid=$!
  wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null
}
stop_nats() { kill "$nats_pid"; wait "$nats_pid" 2>/dev/null; nats_pid=; }

# --- command line -----------------------------------------------------------
expect_refused() {  # expect_refused DESCRIPTION EXPECTED_STDERR ARGS...
  local what=$1 expected=$2; shift 2
  "$vantrel" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  check "$what: non-zero exit" [ "$rc" -ne 0 ]
  check "$what: usage on standard output" grep -qF 'vantrel [-h] | [-a app]' "$work/out"
  check "$what: standard error" [ "$(cat "$work/err")" = "$expected" ]
}
expect_refused "-h" "解析启动参数失败" -h
expect_refused "--bogus" "$(printf "unrecognised option '--bogus'\n解析启动参数失败")" --bogus
expect_refused "-a without a value" \
  "$(printf "the required argument for option '--app' is missing\n解析启动参数失败")" -a

# --- a running single node --------------------------------------------------
start_nats
"$vantrel" -a X >"$work/service.out" 2>&1 &
service_pid=$!
check "start-up reports running and master" \
  wait_for 15 status_has "$root" '"running":true,"master":true,"slave":false'
check "single-node deployment is recognised" log_has "$root" "singleNode deploy, vantrel disabled!"
check "status carries the start arguments" status_has "$root" '"startArgs":"-a X"'
check "no Syncthing was started" not syncthing_runs_for "$root"
"$root/app/bin/vantrel-status" >"$work/status.out" 2>&1
check "vantrel-status exits 0" [ $? -eq 0 ]
check "... and says so" [ "$(head -n 1 "$work/status.out")" = "VANTREL OK - single node: nothing to synchronise" ]

kill -USR1 "$service_pid"
check "SIGUSR1 logs the ignored switch to master" \
  wait_for 5 log_has "$root" "接收到冗余切换指令.Master=[1],Slave=[0]，但本程序不切换"
kill -USR2 "$service_pid"
check "SIGUSR2 logs the ignored switch to slave" \
  wait_for 5 log_has "$root" "接收到冗余切换指令.Master=[0],Slave=[1]，但本程序不切换"
check "SIGUSR2 updates the status" \
  wait_for 5 status_has "$root" '"running":true,"master":false,"slave":true'

"$vantrel" -a X >/dev/null 2>&1
check "a second instance with the same arguments exits non-zero" [ $? -ne 0 ]
check "a second instance is refused in the log" log_has "$root" "进程已存在，不允许再次启动"
check "the first instance still runs" kill -0 "$service_pid"
check "a single node serves its page too" \
  bash -c 'curl -sf -m 5 http://127.0.0.1:8385/api/node | grep -q "\"singleNode\":true"'

kill -TERM "$service_pid"
wait "$service_pid"
rc=$?
service_pid=
check "SIGTERM stops the service with exit code 0" [ "$rc" -eq 0 ]
check "the status says not running" status_has "$root" '"running":false'
check "the status says unregistered" status_has "$root" '"registered":false'

# --- start-up errors ----------------------------------------------------------
expect_start_failure() {  # expect_start_failure DESCRIPTION LOG_TEXT
  : >"$root/data/log/vantrel.log"
  timeout 60 "$vantrel" >/dev/null 2>&1
  local rc=$?
  check "$1: non-zero exit" [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ]
  check "$1: '$2' logged" log_has "$root" "$2"
}

stop_nats
expect_start_failure "bus down" "消息总线初始化失败"
start_nats

cp "$root/cfg/platform/vantrel.conf" "$work/vantrel.conf"
printf '[bus]\nurl = nats://127.0.0.1:4222\ncolour = blue\n' >"$root/cfg/platform/vantrel.conf"
expect_start_failure "unknown setting" "消息总线初始化失败"
check "unknown setting: the file is named" log_has "$root" "vantrel.conf"
cp "$work/vantrel.conf" "$root/cfg/platform/vantrel.conf"

printf '[bus]\nurl = nats://127.0.0.1:4222\n[web]\nlisten = 0.0.0.0:8385\n' >"$root/cfg/platform/vantrel.conf"
expect_start_failure "a page for every interface without a token" \
  "vantrel.conf, line 4: web.listen is not a loopback address, so web.token must be set"
cp "$work/vantrel.conf" "$root/cfg/platform/vantrel.conf"

mv "$root/cfg/platform/sysinfo.xml" "$work/sysinfo.xml"
expect_start_failure "missing sysinfo.xml" "sysinfo.xml"
echo '<sysinfo><node name="n"' >"$root/cfg/platform/sysinfo.xml"
expect_start_failure "malformed sysinfo.xml" "sysinfo.xml"
mv "$work/sysinfo.xml" "$root/cfg/platform/sysinfo.xml"

mv "$root/cfg/platform/vantrel.conf" "$work/vantrel.conf"
mkdir "$root/cfg/platform/vantrel.conf"
expect_start_failure "a directory in place of vantrel.conf" "vantrel.conf: cannot be read"
rmdir "$root/cfg/platform/vantrel.conf"
mv "$work/vantrel.conf" "$root/cfg/platform/vantrel.conf"

# --- secrets and file modes ---------------------------------------------------
secret=S3cr3t-e2e-pw
stop_nats
nats-server -a 127.0.0.1 -p 4222 --user vantrel --pass "$secret" >"$work/nats.log" 2>&1 &
nats_pid=$!
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null
secret_nowhere() { ! grep -rqF -- "$secret" "$root/data"; }

printf '[bus]\nurl = nats://vantrel:%s@127.0.0.1:4222\n' "$secret" >"$root/cfg/platform/vantrel.conf"
"$vantrel" >/dev/null 2>&1 &
service_pid=$!
check "password in the bus URL: the service starts" \
  wait_for 15 status_has "$root" '"running":true'
kill -TERM "$service_pid"
wait "$service_pid"
service_pid=
check "password in the bus URL: the log shows the server without it" \
  log_has "$root" "nats://***@127.0.0.1:4222"
check "password in the bus URL: nowhere under ROOT/data" secret_nowhere

printf '[bus]\nurl = nats://vantrel:%s/x@127.0.0.1:4222\n' "$secret" >"$root/cfg/platform/vantrel.conf"
expect_start_failure "wrong password with a slash in the bus URL" "消息总线初始化失败"
check "wrong password in the bus URL: nowhere under ROOT/data" secret_nowhere

# Single quotes, '@' and '/' in the bus's user and password keys reach the server as
# they are; what the bus library cannot send is refused at start.
stop_nats
odd_user="op's@plant" odd_password="S3cr3t/e2e@pw'q"
nats-server -a 127.0.0.1 -p 4222 --user "$odd_user" --pass "$odd_password" >"$work/nats.log" 2>&1 &
nats_pid=$!
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null
printf '[bus]\nuser = %s\npassword = %s\n' "$odd_user" "$odd_password" >"$root/cfg/platform/vantrel.conf"
"$vantrel" >/dev/null 2>&1 &
service_pid=$!
check "bus user and password with single quotes, '@' and '/': the service logs in" \
  wait_for 15 status_has "$root" '"running":true'
kill -TERM "$service_pid"
wait "$service_pid"
service_pid=
check "... and the password is nowhere under ROOT/data" eval '! grep -rqF -- "$odd_password" "$root/data"'
printf '[bus]\nuser = %s\npassword = %s#cut\n' "$odd_user" "$odd_password" >"$root/cfg/platform/vantrel.conf"
expect_start_failure "a '#' inside the bus password" "a '#' starts a comment"
printf '[bus]\nuser = %s\npassword = %s"\n' "$odd_user" "$odd_password" >"$root/cfg/platform/vantrel.conf"
expect_start_failure "a '\"' inside the bus password" "bus.password must be text without"
check "... and the password is nowhere under ROOT/data" eval '! grep -rqF -- "$odd_password" "$root/data"'

# The web page's token: asked of every request, taken from the header or the query,
# never written anywhere.
stop_nats
start_nats
token=S3cr3tWebToken-0123456789
printf '[bus]\nurl = nats://127.0.0.1:4222\n[web]\ntoken = %s\n' "$token" >"$root/cfg/platform/vantrel.conf"
"$vantrel" >/dev/null 2>&1 &
service_pid=$!
check "a page with a token: the service starts" \
  wait_for 15 log_has "$root" "web page on http://127.0.0.1:8385/ (a token is asked)"
code() { curl -s -o /dev/null -m 5 -w '%{http_code}' "$@"; }
check "... a request without the token is answered 401" [ "$(code http://127.0.0.1:8385/api/node)" = 401 ]
check "... with a wrong one 401" \
  [ "$(code -H "Authorization: Bearer ${token}x" http://127.0.0.1:8385/api/node)" = 401 ]
check "... with it as a bearer header 200" \
  [ "$(code -H "Authorization: Bearer $token" http://127.0.0.1:8385/api/node)" = 200 ]
check "... with it in the query 200" [ "$(code "http://127.0.0.1:8385/?token=$token")" = 200 ]
kill -TERM "$service_pid"
wait "$service_pid"
service_pid=
check "... and the token is nowhere under ROOT/data" eval '! grep -rqF -- "$token" "$root/data"'

mode_is() { [ "$(stat -c %a "$root/$1")" = "$2" ]; }
check "vantrel.log is closed to other users" mode_is data/log/vantrel.log 640
check "the status file is closed to other users" mode_is data/run/vantrel.status 640
check "the log directory is closed to other users" mode_is data/log 750
check "the run directory is closed to other users" mode_is data/run 750

finish
