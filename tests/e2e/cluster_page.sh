#!/usr/bin/env bash
# The plant's web page on three real nodes (scripts/cluster up 3), opened in a real
# headless Chromium in node1's and node2's namespaces (the page is on each node's
# loopback): it shows three nodes OK after its own refresh; its JSON and metrics are
# those of vantrel-status; it answers within 50 ms; a node killed turns "not heard" on
# both pages, without a reload, within 20 s; a page whose own node stops answering says
# so; ten nodes (as rows) and fifty (as tiles) fit
# a 1280x800 screen. The
# screenshots are kept in the directory given as the fourth argument. Needs root and
# chromium; cleans up after itself.
. "$(dirname "$0")/lib.sh"
shots=${4:?the directory for the screenshots}
cluster_test_begin page vtp "$1" "$2" "$3"
command -v chromium >/dev/null || { echo "skipped: chromium is not installed (scripts/setup)"; exit 77; }
cluster_test_traps
mkdir -p "$shots"

page() { local i=$1; shift; python3 "$here/page_driver.py" --netns "$(ns "$i")" "$@"; }
web() { ip netns exec "$(ns "$1")" curl -s -m 10 "http://127.0.0.1:8385$2"; }
# The median of 20 answer times of GET PATH on node1, in ms.
median_ms() {
  for _ in $(seq 20); do
    ip netns exec "$(ns 1)" curl -s -o /dev/null -m 10 -w '%{time_total}\n' "http://127.0.0.1:8385$1"
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", (t[10] + t[11]) / 2 * 1000 }'
}
within_ms() { awk -v t="$1" -v limit="$2" 'BEGIN { exit !(t <= limit) }'; }

# In the page: the rows of the plant by verdict, a node's verdict word.
ok_rows='document.querySelectorAll(".node[data-verdict=OK]").length'
node3_verdict='document.querySelector(".node[data-node=node3] .verdict")'
node3_red="$node3_verdict.textContent.startsWith('not heard for') && $node3_verdict.classList.contains('v-NOTHEARD')"

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]
check "node1's log says where its page is" \
  log_has "$work/node1/root" "web page on http://127.0.0.1:8385/"
check "every node's summary is in node1's plant (within 15 s)" \
  wait_for 15 eval "[ \"\$(web 1 /api/plant | jq '[.nodes[] | select(.verdict == \"OK\")] | length')\" = 3 ]"

# The page's texts are the command's, but for the moments they were made at.
without_times='del(.timeMs) | del(.nodes[]?.ageS)'
check "/api/plant is vantrel-status --cluster --json" \
  [ "$(web 1 /api/plant | jq -cS "$without_times")" = "$(status_of 1 --cluster --json | jq -cS "$without_times")" ]
node_facts='[.status, .node, ([.folders[] | [.id, .state, .completion, .conflicts]]), ([.peers[] | [.name, .connected]])]'
check "/api/node says what vantrel-status --json says" \
  [ "$(web 1 /api/node | jq -c "$node_facts")" = "$(status_of 1 --json | jq -c "$node_facts")" ]
metric_names() { grep -v '^#' | sed 's/[{ ].*//' | sort -u; }
check "/metrics has the metrics of vantrel-status --prometheus" \
  [ "$(web 1 /metrics | metric_names)" = "$(status_of 1 --prometheus | metric_names)" ]
check "a change is refused (405)" \
  [ "$(ip netns exec "$(ns 1)" curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:8385/api/node)" = 405 ]

for path in / /api/plant /api/node /metrics; do
  ms=$(median_ms "$path")
  echo "# GET $path: median of 20 answers $ms ms"
  check "GET $path answers within 50 ms (median of 20)" within_ms "$ms" 50
done

# Both pages stay open; each marks its window, so a reload would be seen. node2's page
# then sees its own node stop answering.
stale="document.body.classList.contains('stale') && document.getElementById('stale').textContent.startsWith('No answer from this node for')"
for i in 1 2; do
  own_stop=()
  [ "$i" = 2 ] && own_stop=(--mark "$work/notheard2" --wait-file "$work/killed2" 120
                             --until "window.openedOnce === true && $stale" 20
                             --shot "$shots/page-node2-stale.png")
  page "$i" http://127.0.0.1:8385/ \
    --until "(window.openedOnce = true) && $ok_rows == 3" 30 \
    --shot "$shots/page-node$i.png" --mark "$work/ready$i" \
    --wait-file "$work/killed" 120 \
    --until "window.openedOnce === true && $node3_red" 30 \
    --shot "$shots/page-node$i-node3-killed.png" "${own_stop[@]}" \
    >"$work/driver$i.out" 2>&1 &
  eval "driver$i=\$!"
done
check "both pages show three nodes OK after their own refresh (within 30 s)" \
  wait_for 40 eval "[ -e $work/ready1 ] && [ -e $work/ready2 ]"

# The time of a driver's Nth wait that ended.
until_time() { awk -v n="$2" '/^until:/ && ++seen == n { print $3 }' "$work/driver$1.out"; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

killed_at=$(date +%s.%N)
kill -KILL "$(cat "$work/node3/vantrel.pid")"
touch "$work/killed"
wait "$driver1"; rc1=$?
wait_for 40 eval "[ -e $work/notheard2 ] || ! kill -0 $driver2 2>/dev/null"
stopped_at=$(date +%s.%N)
kill -KILL "$(cat "$work/node2/vantrel.pid")"
touch "$work/killed2"
wait "$driver2"; rc2=$?
cat "$work/driver1.out" "$work/driver2.out"
check "node1's page says node3 not heard, in red, without a reload" [ "$rc1" -eq 0 ]
check "node2's page says node3 not heard, then its own data stale, without a reload" [ "$rc2" -eq 0 ]
for i in 1 2; do
  after=$(since "$killed_at" "$(until_time "$i" 2)")
  echo "# node$i's page: node3 not heard $after s after it was killed"
  check "... on node$i within 20 s of the kill" within_ms "$after" 20
done
after=$(since "$stopped_at" "$(until_time 2 3)")
echo "# node2's page: its own data stale $after s after node2's vantrel was killed"
check "... node2's page says so within 10 s" within_ms "$after" 10

# A conflict copy on node1: its page names it under its folder.
copy=notes.sync-conflict-20270103-101010-ABCDEFG.txt
echo "the other side's edit" >"$(dir 1 docs)/$copy"
page 1 http://127.0.0.1:8385/ \
  --until "(document.querySelector('#folders tr[data-folder=docs] + tr td.copies') || {textContent: ''}).textContent.includes('$copy')" 20 \
  --shot "$shots/page-node1-conflict.png" >"$work/driver-conflict.out" 2>&1
check "node1's page names the conflict copy in docs" [ $? -eq 0 ]

# Ten and fifty nodes: plant files of so many summaries read by vantrel-status --cluster
# --json, served beside node1's page and node report by a plain file server.
synthetic=$work/synthetic
mkdir -p "$synthetic/root/app/bin" "$synthetic/root/data/run"
cp "$work/node1/root/app/bin/vantrel-status" "$synthetic/root/app/bin/"
synthetic_site() {  # synthetic_site N: the site of a plant of N nodes in $synthetic/siteN
  local site=$synthetic/site$1
  mkdir -p "$site/api"
  python3 - "$synthetic/root/data/run/plant.json" "$1" <<'PY'
import json, sys, time
now, count = int(time.time() * 1000), int(sys.argv[2])
nodes = {}
for i in range(1, count + 1):
    name = "hmi-%02d" % i
    summary = {"node": name, "verdict": "OK", "timeMs": now, "folders": [],
               "peersConnected": count - 1, "peersExpected": count - 1, "alarms": {},
               "conflicts": 0}
    received = now
    if i in (7, 23):
        summary.update(verdict="WARNING", folders=[{"folder": "recipes", "percent": 62.5}])
    if i == 5:
        summary.update(verdict="CRITICAL", alarms={"1063": 1}, peersConnected=count - 2)
    if i in (4, 44):
        received = now - 95000
    if i == 8:
        summary.update(verdict="WARNING", conflicts=3, alarms={"1061": 3})
    nodes[name] = {"receivedMs": received, "summary": summary}
json.dump({"periodS": 5, "writtenMs": now, "nodes": nodes}, open(sys.argv[1], "w"))
PY
  "$synthetic/root/app/bin/vantrel-status" --cluster --json >"$site/api/plant"
  web 1 / >"$site/index.html"
  web 1 /api/node >"$site/api/node"
}
synthetic_site 10
synthetic_site 50
ip netns exec "$(ns 1)" python3 -m http.server 8386 --bind 127.0.0.1 --directory "$synthetic" \
  >/dev/null 2>&1 &
server=$!
wait_for 10 ip netns exec "$(ns 1)" curl -sf -o /dev/null http://127.0.0.1:8386/site50/api/plant
fits='document.scrollingElement.scrollHeight <= 800 && document.scrollingElement.scrollWidth <= 1280'
worst_first="document.querySelector('.node').dataset.verdict == 'NOT HEARD'"
large_verdicts="[...document.querySelectorAll('.node .verdict')].every(v => parseFloat(getComputedStyle(v).fontSize) >= 15)"
whole_words="[...document.querySelectorAll('.node .verdict')].every(v => v.scrollWidth <= v.clientWidth)"
for n in 10 50; do
  [ "$n" = 10 ] && layout="!document.querySelector('.nodes.dense')" || layout="document.querySelector('.nodes.dense')"
  page 1 "http://127.0.0.1:8386/site$n/" \
    --until "document.querySelectorAll('.node').length == $n" 20 \
    --until "$fits" 5 --until "$layout" 1 --until "$worst_first" 1 \
    --until "$large_verdicts" 1 --until "$whole_words" 1 \
    --shot "$shots/page-$n-nodes.png" >"$work/driver$n.out" 2>&1
  check "$n nodes fit a 1280x800 screen, the worst first, whole verdicts in large type" [ $? -eq 0 ]
  cat "$work/driver$n.out"
done
kill "$server"
echo "# screenshots: $shots"
finish
