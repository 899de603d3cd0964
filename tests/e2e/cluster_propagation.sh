#!/usr/bin/env bash
# How fast a change written on node1 is on node2 and node3, on three real nodes
# (scripts/cluster up 3), with Debian 12's Syncthing (1.19) and Debian 13's (1.29, from
# scripts/fetch-syncthing-trixie or VANTREL_SYNCTHING_NEW; left out when neither gives
# it). Every time is polled every 20 ms:
# - small files written at random moments and 0.5 s after the previous one arrived,
#   deletions and renames: each there within 1 s, the median within 0.5 s;
# - a file written in two parts 0.3 s apart is never seen half-written on the others;
# - 300 files written at once: all on both within 10 s.
# Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin propagation vtp "$@"
cluster_test_traps

docs_of() { dir "$1" docs; }
now_s() { date +%s.%N; }
same_on_others() { cmp -s "$(docs_of 1)/$1" "$(docs_of 2)/$1" && cmp -s "$(docs_of 1)/$1" "$(docs_of 3)/$1"; }
gone_on_others() { [ ! -e "$(docs_of 2)/$1" ] && [ ! -e "$(docs_of 3)/$1" ]; }
renamed_on_others() { gone_on_others "$1" && same_on_others "$2"; }
count_on_others() {
  [ "$(find "$(docs_of 2)/$1" -type f | wc -l)" -eq "$2" ] &&
    [ "$(find "$(docs_of 3)/$1" -type f | wc -l)" -eq "$2" ]
}
pause() {  # pause RHYTHM
  if [ "$1" = random ]; then sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", r % 1500 / 1000 }')"; else sleep 0.5; fi
}
timed() {  # timed CHANGE CHECK ARGS...: the seconds from the change until CHECK holds (10 s at most)
  local change=$1 t0; shift
  eval "$change"; t0=$(now_s)
  seconds_to "$t0" 10 "$@" || echo 99
}
# within_goals WHAT TIMES: each of the times within 1 s, their median within 0.5 s.
within_goals() {
  local what=$1 times=$2 line
  line=$(tr ' ' '\n' <<<"$times" | sort -n | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.2f %.2f", m, t[NR] }')
  echo "# $what: median ${line% *} s, max ${line#* } s ($times)"
  check "$what: each within 1 s, the median within 0.5 s" \
    awk -v m="${line% *}" -v x="${line#* }" 'BEGIN { exit !(m <= 0.5 && x <= 1.0) }'
}

# the_changes RELEASE: every measurement on the cluster that is up.
the_changes() {
  local release=$1 rhythm n i times
  # Timed on a plant at work: the first file after the start is not.
  echo warm-up >"$(docs_of 1)/warm-up.txt"
  seconds_to "$(now_s)" 10 same_on_others warm-up.txt >/dev/null
  for rhythm in random paced; do
    n=6; [ "$rhythm" = paced ] && n=4
    times=""
    for i in $(seq 1 "$n"); do
      pause "$rhythm"
      times+=" $(timed "echo '$rhythm $i' >'$(docs_of 1)/$rhythm-$i.txt'" same_on_others "$rhythm-$i.txt")"
    done
    within_goals "$release, a small file ($rhythm)" "$times"
  done
  times=""
  for i in 1 2 3; do
    pause random
    times+=" $(timed "rm '$(docs_of 1)/random-$i.txt'" gone_on_others "random-$i.txt")"
    pause random
    times+=" $(timed "mv '$(docs_of 1)/paced-$i.txt' '$(docs_of 1)/moved-$i.txt'" renamed_on_others "paced-$i.txt" "moved-$i.txt")"
  done
  within_goals "$release, a deletion or a rename" "$times"

  # The first part alone must never reach the others.
  rm -f "$work/seen-half"
  (
    exec 3>"$(docs_of 1)/written.txt"
    echo "first part" >&3
    sleep 0.3
    echo "second part" >&3
    exec 3>&-
  ) &
  local writer=$! deadline=$((SECONDS + 10))
  until ! kill -0 "$writer" 2>/dev/null && same_on_others written.txt; do
    [ $SECONDS -ge $deadline ] && break
    for i in 2 3; do
      [ "$(cat "$(docs_of "$i")/written.txt" 2>/dev/null)" = "first part" ] && touch "$work/seen-half"
    done
    sleep 0.02
  done
  wait "$writer"
  check "$release: a file written in two parts is never on the others half-written" \
    [ ! -e "$work/seen-half" ]

  mkdir "$(docs_of 1)/burst"
  local t0; t0=$(now_s)
  for i in $(seq 1 300); do echo "burst $i" >"$(docs_of 1)/burst/f$i.txt"; done
  local burst; burst=$(seconds_to "$t0" 10 count_on_others burst 300)
  check "$release: 300 files written at once are all on node2 and node3 within 10 s (${burst:-not} s)" \
    [ -n "$burst" ]
}

new_syncthing=${VANTREL_SYNCTHING_NEW:-$("$src/scripts/fetch-syncthing-trixie" 2>/dev/null)}
releases=("$(command -v syncthing)")
[ -x "$new_syncthing" ] && releases+=("$new_syncthing")
for syncthing in "${releases[@]}"; do
  export VANTREL_SYNCTHING=$syncthing
  release=$("$syncthing" --version | awk '{ print $2 }')
  cluster up 3 >"$work/up.out" 2>&1
  check "$release: up 3" [ $? -eq 0 ]
  the_changes "$release"
  cluster down >/dev/null 2>&1
done
[ ${#releases[@]} -eq 2 ] || echo "# Debian 13's Syncthing could not be fetched: 1.19 only"
finish
