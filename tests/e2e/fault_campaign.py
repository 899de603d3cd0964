#!/usr/bin/env python3
"""A seeded fault campaign on a real cluster (scripts/cluster, already up).

Random operations on the nodes' folder docs (create, rewrite, append, delete, rename,
the same file written on two nodes at once) and, one at a time, random faults (vantrel
killed with SIGKILL or stopped and started, Syncthing's serving process killed, both
Syncthing processes killed, a node cut off its networks for 5-30 s, a node stopped and
started again with its Syncthing home deleted). Every choice comes from the seed, so a
run is replayed by its seed: the faults exactly, the operations as a sequence (how many
fall between two faults is the machine's timing); what the nodes do in between is theirs. After the last
fault is healed the checker asserts:
  (a) every node's tree is identical, conflict copies included, within 60 s;
  (b) for every node and path, the last content the node wrote there (unless it deleted
      or rewrote it itself later) is somewhere in the plant: a file, a conflict copy or a
      kept version in .stversions (whatever its name);
  (c) a file deleted once and never touched again is absent everywhere, and kept on
      every other node that surely held it;
  (d) every node's verdict is true: not OK while Syncthing is down or a folder catches
      up; at the end no health alarm raised, only conflict copies left to resolve.
It prints the seed and one JSON line with what it did and found; a failing run copies
the nodes' logs to --keep. Exit status 0 when nothing was violated, 1 otherwise.

Environment: VANTREL_CLUSTER_DIR and VANTREL_CLUSTER_NAME of the cluster (as
scripts/cluster uses them). Needs root.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER = os.path.join(HERE, "..", "..", "scripts", "cluster")
FOLDER = "docs"
PATHS = [f"f{n:02d}.txt" for n in range(24)] + [f"d{d}/g{n}.txt" for d in range(3) for n in range(6)]
OPERATIONS = ["create", "rewrite", "append", "delete", "rename", "concurrent"]
OPERATION_WEIGHTS = [4, 4, 2, 2, 1, 1]
FAULTS = ["vantrel_sigkill", "vantrel_restart", "serving_killed", "both_killed",
          "network_cut", "home_deleted"]
SETTLE_S = 10  # a change older than this, with no fault since, has reached every node
CONVERGE_LIMIT_S = 60


class Cluster:
    def __init__(self, nodes):
        self.dir = os.environ["VANTREL_CLUSTER_DIR"]
        self.name = os.environ["VANTREL_CLUSTER_NAME"]
        self.nodes = nodes

    def root(self, i):
        return os.path.join(self.dir, f"node{i}", "root")

    def docs(self, i):
        return os.path.join(self.root(i), "data", "sync", FOLDER)

    def ns(self, i):
        return f"{self.name}-node{i}"

    def cluster(self, *args):
        return subprocess.run([CLUSTER, *args], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    def in_ns(self, i, *command, timeout=60):
        return subprocess.run(["ip", "netns", "exec", self.ns(i), *command],
                              capture_output=True, text=True, timeout=timeout)

    def vantrel_pid(self, i):
        try:
            with open(os.path.join(self.dir, f"node{i}", "vantrel.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def syncthing_pids(self, i):
        """(monitor, serving) pids of node i's Syncthing: the serving one has a Syncthing parent."""
        home = "--home=" + os.path.join(self.root(i), "data", "syncthing_home")
        pids = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if home.encode() in args:
                pids[int(entry)] = parent
        monitors = [p for p, parent in pids.items() if parent not in pids]
        serving = [p for p, parent in pids.items() if parent in pids]
        return monitors, serving

    def link(self, i, up):
        for dev in ("eth0", "eth1"):
            subprocess.run(["ip", "-n", self.ns(i), "link", "set", dev, "up" if up else "down"])

    def status(self, i):
        binary = os.path.join(self.root(i), "app", "bin", "vantrel-status")
        try:
            out = self.in_ns(i, binary, "--json", timeout=30).stdout
            return json.loads(out)
        except (subprocess.TimeoutExpired, ValueError):
            return None


def content_digest(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def tree(docs, kept=False):
    """Relative path -> content of the files of a folder; kept: of its .stversions."""
    base = os.path.join(docs, ".stversions") if kept else docs
    files = {}
    for top, dirs, names in os.walk(base):
        if not kept and top == docs:
            dirs[:] = [d for d in dirs if d not in (".stversions", ".stfolder")]
        for name in names:
            rel = os.path.relpath(os.path.join(top, name), base)
            if rel == ".stignore" or ".syncthing." in name and name.endswith(".tmp"):
                continue
            data = read(os.path.join(top, name))
            if data is not None:
                files[rel] = data
    return files


class Campaign:
    def __init__(self, cluster, seed, duration, fault_every):
        self.c = cluster
        # Two streams: the faults' schedule replays exactly, the operations as a sequence
        # (how many fall between two faults is the machine's timing).
        self.rng = random.Random(seed)
        self.fault_rng = random.Random(f"{seed} faults")
        self.seed = seed
        self.duration = duration
        self.fault_every = fault_every
        self.ops = {k: 0 for k in OPERATIONS}
        self.faults = {k: 0 for k in FAULTS}
        self.last_write = {}    # (node, path) -> content the node wrote last, or None
        self.appended = set()   # (node, path) whose last write was an append
        self.touched = {}       # path -> time of the last operation on it, any node
        self.deleted = {}       # path -> (time, node, content) of a deletion
        self.fault_times = []   # (start, end) of each fault
        self.write_times = []   # (path, time) of every write
        self.history = []       # (time, node, kind, path) of every operation
        self.violations = []
        self.serial = 0

    # --- operations -------------------------------------------------------------------
    def unique(self, i, kind):
        self.serial += 1
        return f"seed {self.seed} op {self.serial} {kind} on node{i}\n".encode()

    def write(self, i, path, data, mode="wb"):
        full = os.path.join(self.c.docs(i), path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        try:
            with open(full, mode) as f:
                f.write(data)
        except OSError:
            return None
        return read(full)

    def note_write(self, i, path, content, append=False):
        self.last_write[(i, path)] = content
        (self.appended.add if append else self.appended.discard)((i, path))
        self.touched[path] = time.time()
        self.write_times.append((path, self.touched[path]))
        self.deleted.pop(path, None)

    def note_gone(self, i, path):
        self.last_write[(i, path)] = None
        self.touched[path] = time.time()

    def operate(self):
        kind = self.rng.choices(OPERATIONS, OPERATION_WEIGHTS)[0]
        i = self.rng.randint(1, self.c.nodes)
        path = self.rng.choice(PATHS)
        other = self.rng.choice(PATHS)
        j = self.rng.choice([n for n in range(1, self.c.nodes + 1) if n != i])
        full = os.path.join(self.c.docs(i), path)
        exists = os.path.isfile(full)
        if kind in ("rewrite", "append", "delete", "rename") and not exists:
            kind = "create"
        if kind == "create" and exists:
            kind = "rewrite"
        self.ops[kind] += 1
        self.history.append((time.time(), i, kind, path))
        if kind in ("create", "rewrite"):
            content = self.write(i, path, self.unique(i, kind))
            if content is not None:
                self.note_write(i, path, content)
        elif kind == "append":
            content = self.write(i, path, self.unique(i, kind), "ab")
            if content is not None:
                self.note_write(i, path, content, append=True)
        elif kind == "delete":
            content = read(full)
            try:
                os.remove(full)
            except OSError:
                return
            self.note_gone(i, path)
            self.deleted[path] = (time.time(), i, content)
        elif kind == "rename":
            target = os.path.join(self.c.docs(i), other)
            if other == path or os.path.exists(target):
                return
            content = read(full)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                os.rename(full, target)
            except OSError:
                return
            self.note_gone(i, path)
            self.deleted[path] = (time.time(), i, content)
            self.note_write(i, other, content)
        else:  # the same file written on two nodes at once
            self.history.append((time.time(), j, kind, path))
            for node in (i, j):
                content = self.write(node, path, self.unique(node, "concurrent"))
                if content is not None:
                    self.note_write(node, path, content)

    # --- faults -----------------------------------------------------------------------
    def expect_not_ok(self, i, why):
        status = self.c.status(i)
        if status is not None and status.get("status") == "OK":
            self.violations.append(f"(d) node{i} said OK {why}")

    def fault(self):
        kind = self.fault_rng.choice(FAULTS)
        i = self.fault_rng.randint(1, self.c.nodes)
        pause = self.fault_rng.uniform(5, 30) if kind == "network_cut" else self.fault_rng.uniform(1, 5)
        self.faults[kind] += 1
        start = time.time()
        print(f"# {start - self.t0:6.1f} s fault {kind} on node{i}", flush=True)
        if kind == "vantrel_sigkill":
            pid = self.c.vantrel_pid(i)
            if pid:
                os.kill(pid, 9)
            self.sleep_operating(pause)
            self.c.cluster("start", f"node{i}")
        elif kind == "vantrel_restart":
            self.c.cluster("kill", f"node{i}")
            self.sleep_operating(pause)
            self.c.cluster("start", f"node{i}")
        elif kind == "serving_killed":
            for pid in self.c.syncthing_pids(i)[1]:
                os.kill(pid, 9)
        elif kind == "both_killed":
            monitors, serving = self.c.syncthing_pids(i)
            for pid in monitors + serving:
                os.kill(pid, 9)
            self.expect_not_ok(i, "just after both of its Syncthing processes were killed")
        elif kind == "network_cut":
            self.c.link(i, False)
            self.sleep_operating(pause)
            self.c.link(i, True)
        elif kind == "home_deleted":
            self.c.cluster("kill", f"node{i}")
            shutil.rmtree(os.path.join(self.c.root(i), "data", "syncthing_home"),
                          ignore_errors=True)
            self.sleep_operating(pause)
            self.c.cluster("start", f"node{i}")
            self.expect_not_ok(i, "just after its start from a new home")
        self.fault_times.append((start, time.time()))

    def sleep_operating(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.operate()
            time.sleep(self.rng.uniform(0.3, 1.2))

    # --- the run ----------------------------------------------------------------------
    def run(self):
        self.t0 = time.time()
        next_fault = self.t0 + self.fault_rng.uniform(5, self.fault_every)
        while time.time() - self.t0 < self.duration:
            if time.time() >= next_fault:
                self.fault()
                next_fault = time.time() + self.fault_rng.uniform(0.5, 1.5) * self.fault_every
            else:
                self.operate()
                time.sleep(self.rng.uniform(0.3, 1.2))
        self.heal()
        converge_s = self.check_identical()
        self.check_writes_kept()
        self.check_deletions()
        self.check_verdicts()
        return converge_s

    def heal(self):
        for i in range(1, self.c.nodes + 1):
            self.c.link(i, True)
            if self.c.in_ns(i, "true").returncode == 0 and not self.alive(self.c.vantrel_pid(i)):
                self.c.cluster("start", f"node{i}")

    @staticmethod
    def alive(pid):
        if not pid:
            return False
        try:
            os.kill(pid, 0)
            return True
        except OSError:
            return False

    # --- the checker ------------------------------------------------------------------
    def trees(self):
        return {i: {p: content_digest(d) for p, d in tree(self.c.docs(i)).items()}
                for i in range(1, self.c.nodes + 1)}

    def check_identical(self):
        start = time.time()
        while True:
            trees = self.trees()
            if all(t == trees[1] for t in trees.values()):
                return round(time.time() - start, 1)
            if time.time() - start > CONVERGE_LIMIT_S:
                break
            time.sleep(2)
        for i, t in trees.items():
            differing = sorted(p for p in set(t) | set(trees[1]) if t.get(p) != trees[1].get(p))
            if differing:
                self.violations.append(f"(a) node{i} and node1 differ at {differing[:5]} "
                                       f"after {CONVERGE_LIMIT_S} s")
        return None

    def plant_contents(self):
        contents = []
        for i in range(1, self.c.nodes + 1):
            contents.extend(tree(self.c.docs(i)).values())
            contents.extend(tree(self.c.docs(i), kept=True).values())
        return contents

    def check_writes_kept(self):
        contents = self.plant_contents()
        present = set(contents)
        for (i, path), content in sorted(self.last_write.items()):
            if content is None or content in present:
                continue
            # An append is kept in any later version that still starts with it.
            if (i, path) in self.appended and any(c.startswith(content) for c in contents):
                continue
            self.violations.append(f"(b) node{i}'s last write of {path} is nowhere in the plant "
                                   f"(then: {self.later_ops(i, path, content)})")

    def later_ops(self, i, path, content):
        """The operations on `path` after node i's last write of it, as "node2 rewrite, ..."."""
        wrote = max((t for t, n, _, p in self.history if n == i and p == path), default=0)
        later = [f"node{n} {k}" for t, n, k, p in self.history if p == path and t > wrote]
        return ", ".join(later) or "nothing"

    def settled(self, since, until):
        """No fault from `since` to `until`, and `until` is SETTLE_S after `since`."""
        if until - since < SETTLE_S:
            return False
        return all(end < since or begin > until for begin, end in self.fault_times)

    def check_deletions(self):
        for path, (at, i, content) in sorted(self.deleted.items()):
            if self.touched.get(path, 0) > at:
                continue  # touched again
            for n in range(1, self.c.nodes + 1):
                if os.path.lexists(os.path.join(self.c.docs(n), path)):
                    self.violations.append(f"(c) {path}, deleted on node{i}, is back on node{n}")
            if content is None:
                continue
            for n in range(1, self.c.nodes + 1):
                if n == i or not self.settled(self.created_at(path, at), at):
                    continue
                if content not in tree(self.c.docs(n), kept=True).values():
                    self.violations.append(f"(c) {path}, deleted on node{i}, is not kept on node{n}")

    def created_at(self, path, before):
        """When the content deleted at `before` was written: the last write before it."""
        return max((t for p, t in self.write_times if p == path and t <= before), default=before)

    def check_verdicts(self):
        deadline = time.time() + 30
        for i in range(1, self.c.nodes + 1):
            while True:
                status = self.c.status(i) or {}
                reasons = [r for r in status.get("reasons", [])
                           if "unresolved conflict cop" not in r]
                raised = (status.get("alarms") or {}).get("raised", [])
                if not reasons and not raised:
                    break
                if time.time() > deadline:
                    self.violations.append(f"(d) node{i}: {status.get('status')} {reasons} raised {[a.get('status') for a in raised]}")
                    break
                time.sleep(2)


def keep_logs(cluster, keep):
    """vantrel's and Syncthing's logs of each node, and its nats-server's."""
    os.makedirs(keep, exist_ok=True)
    for i in range(1, cluster.nodes + 1):
        logs = os.path.join(cluster.root(i), "data", "log")
        if os.path.isdir(logs):
            shutil.copytree(logs, os.path.join(keep, f"node{i}"), dirs_exist_ok=True)
        bus_log = os.path.join(cluster.dir, f"node{i}", "nats.log")
        if os.path.isfile(bus_log):
            os.makedirs(os.path.join(keep, f"node{i}"), exist_ok=True)
            shutil.copy(bus_log, os.path.join(keep, f"node{i}", "nats.log"))
    print(f"# the nodes' logs are kept in {keep}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--duration", type=float, default=180, help="seconds of operations")
    parser.add_argument("--nodes", type=int, default=3)
    parser.add_argument("--fault-every", type=float, default=30, help="mean seconds between faults")
    parser.add_argument("--keep", default=None, help="where a failing run keeps the nodes' logs")
    args = parser.parse_args()
    print(f"# fault campaign: seed {args.seed}, {args.nodes} nodes, {args.duration:.0f} s", flush=True)
    cluster = Cluster(args.nodes)
    campaign = Campaign(cluster, args.seed, args.duration, args.fault_every)
    converge_s = campaign.run()
    result = {"seed": args.seed, "nodes": args.nodes, "durationS": args.duration,
              "operations": sum(campaign.ops.values()), "operationsByKind": campaign.ops,
              "faults": campaign.faults, "convergeS": converge_s,
              "violations": campaign.violations}
    print(json.dumps(result), flush=True)
    for violation in campaign.violations:
        print(f"violation: {violation}")
    if campaign.violations:
        keep_logs(cluster, args.keep or f"/var/tmp/vantrel-campaign-{args.seed}-{os.getpid()}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
