#!/usr/bin/env bash
# Prometheus' own checker, promtool, on what vantrel-status --prometheus prints: the
# output of a throw-away install root whose service does not run, and the sample report
# of the unit test (folders, peers, label values needing every escape). promtool is the
# one on PATH (Debian 12's prometheus package, which scripts/setup installs), else it
# comes from Debian's promtool package (prometheus on Debian 12), fetched with apt-get
# download into CACHE_DIR once and unpacked there. Without either the test is skipped
# (exit 77).
#
# It also checks and tests the package's example alerting rules (promtool check rules,
# promtool test rules) and that the rules and the Grafana dashboard use only metrics
# that vantrel-status writes.
#
# promtool_check.sh STATUS_BINARY SAMPLE_BINARY CACHE_DIR NETNS_RUN PACKAGING_DIR
set -u
status_binary=$1
sample_binary=$2
cache=$3
netns_run=$4
packaging=$5

passed=0
failed=0
check() {  # check "description" command...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok - $what"
  else failed=$((failed + 1)); echo "not ok - $what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- promtool: the installed one (scripts/setup), else fetched once per build tree -----
promtool=$(command -v promtool || echo "$cache/promtool")
if [ ! -x "$promtool" ]; then
  if ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "skipped: apt-get and dpkg-deb are needed to fetch promtool"
    exit 77
  fi
  mkdir -p "$cache/download"
  rm -f "$cache"/download/*.deb
  # Debian 13 packs promtool on its own; Debian 12 in prometheus.
  if ! (cd "$cache/download" && { apt-get download promtool || apt-get download prometheus; }) \
      >"$work/apt.log" 2>&1; then
    echo "skipped: apt-get download of promtool or prometheus failed (no network?):"
    cat "$work/apt.log"
    exit 77
  fi
  dpkg-deb -x "$cache"/download/*.deb "$work/package" || exit 1
  # Only promtool is kept; the rename makes it appear whole or not at all.
  cp "$work/package/usr/bin/promtool" "$promtool.$$" && mv -f "$promtool.$$" "$promtool" ||
    exit 1
  rm -rf "$cache/download"
fi
"$promtool" --version 2>&1 | head -n 1

# lint FILE: promtool accepts it without a single complaint (kept in FILE.lint).
lint() {
  "$promtool" check metrics <"$1" >"$1.lint" 2>&1 && [ ! -s "$1.lint" ]
}
# rejects FILE TEXT: promtool refuses FILE and says TEXT about it.
rejects() {
  ! lint "$1" && grep -qF -- "$2" "$1.lint"
}
show_complaints() {  # of the files promtool is to accept
  for file in "$work"/good.prom "$work"/sample.prom "$work"/live.prom; do
    [ -s "$file.lint" ] && { echo "--- promtool on $(basename "$file"):"; cat "$file.lint"; }
  done
}

# --- promtool does refuse what breaks the conventions or the format ---------------------
# So that an accepting promtool is not a promtool that accepts anything.
gauge() {  # gauge NAME SAMPLE: one gauge family
  printf '# HELP %s A figure.\n# TYPE %s gauge\n%s\n' "$1" "$1" "$2"
}
gauge vantrel_bad_total 'vantrel_bad_total 1' >"$work/total.prom"
check "promtool refuses _total on a gauge" \
  rejects "$work/total.prom" 'non-counter metrics should not have "_total" suffix'
gauge vantrel_age_milliseconds 'vantrel_age_milliseconds 5' >"$work/unit.prom"
check "promtool refuses a unit that is not a base unit" \
  rejects "$work/unit.prom" 'use base unit "seconds" instead of "milliseconds"'
gauge vantrel_folder_need_items 'vantrel_folder_need_items{folder="say "hi""} 1' \
  >"$work/quote.prom"
check "promtool refuses an unescaped double quote in a label value" \
  rejects "$work/quote.prom" 'error while linting'
gauge vantrel_up 'vantrel_up 1' >"$work/good.prom"
check "promtool accepts a well-made gauge" lint "$work/good.prom"

# --- the sample report: every kind of figure and escape ---------------------------------
"$sample_binary" >"$work/sample.prom"
check "the sample has a label value with every escape" \
  grep -qF 'vantrel_folder_need_items{folder="say \"hi\" C:\\new\nline"} 3' "$work/sample.prom"
check "promtool accepts the sample report" lint "$work/sample.prom"

# --- vantrel-status of an install root without a running service ------------------------
root=$work/root
mkdir -p "$root/app/bin" "$root/cfg/platform" "$root/cfg/product" "$root/data"
cp "$status_binary" "$root/app/bin/vantrel-status"
cat >"$root/cfg/platform/sysinfo.xml" <<'XML'
<sysinfo>
  <node name="node1" domainId="1" description="promtool check">
    <address>10.99.0.1</address>
    <address>10.98.0.1</address>
  </node>
  <service name="BASE" domainId="1" appId="1" locationId="7"/>
</sysinfo>
XML
printf '[syncthing]\napi_key = promtool-check\n' >"$root/cfg/platform/vantrel.conf"

# A loopback of its own: no Syncthing of this host answers on 127.0.0.1:8384.
"$netns_run" "$root/app/bin/vantrel-status" --prometheus >"$work/live.prom" 2>"$work/live.err"
check "exit status 0 with a CRITICAL verdict" [ $? -eq 0 ]
check "the report was made" grep -qx 'vantrel_up 1' "$work/live.prom"
check "the verdict is CRITICAL (no service, no Syncthing)" \
  grep -qx 'vantrel_status 2' "$work/live.prom"
check "Syncthing is not answering" grep -qx 'vantrel_syncthing_answering 0' "$work/live.prom"
check "promtool accepts the output" lint "$work/live.prom"

# A cut-off file must not be moved into the collector's directory by `... && mv`.
"$netns_run" "$root/app/bin/vantrel-status" --prometheus >/dev/full 2>"$work/full.err"
check "output that cannot be written is not exit status 0" [ $? -ne 0 ]

# --- the example alerting rules and the dashboard ----------------------------------------
rules=$packaging/prometheus/vantrel-alerts.yml
check "promtool accepts the example alerting rules" "$promtool" check rules "$rules"
check "the rules pass their tests (promtool test rules)" \
  eval '(cd "$packaging/prometheus" && "$promtool" test rules vantrel-alerts.test.yml)'
dashboard=$packaging/grafana/vantrel-dashboard.json
check "the dashboard is JSON" jq -e '.panels | length > 0' "$dashboard"
used=$( (grep -o 'vantrel_[a-z_]*' "$rules"; jq -r '.. | .expr? // empty' "$dashboard" |
  grep -o 'vantrel_[a-z_]*') | sort -u)
unknown=
for metric in $used; do
  grep -q "^# TYPE $metric " "$work/sample.prom" || unknown+=" $metric"
done
check "the rules and the dashboard use only metrics vantrel-status writes (unknown:${unknown:- none})" \
  [ -z "$unknown" ]

show_complaints
echo "--- vantrel-status --prometheus:"
cat "$work/live.prom" "$work/live.err"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
