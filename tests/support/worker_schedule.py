"""How pytest-xdist hands the end-to-end tests to the workers of scripts/run-tests --workers.

Each test is a unit of its own, except the tests of one xdist_group (a module whose fixture is a Wine prefix on a
display of its own goes to one worker whole) and the tests marked "alone": those form the group ALONE, which one
worker runs after every other worker has finished, so nothing else runs beside them. The longest units go first,
by the times of the last run (DURATIONS), so that no long test starts near the end; a test without a time counts
as a short one. A worker is given its next unit as soon as it starts one, so no worker waits while another holds
a queue of tests.
"""

import hashlib
import json
import os
import pathlib
from collections import OrderedDict

from xdist.scheduler import LoadGroupScheduling

ALONE = "alone"
# Seconds a test without a recorded time is taken to last.
UNKNOWN = 3.0


def duration_key(nodeid: str) -> str:
    # Some parametrized ids carry megabytes of hostile input: the record keeps a digest of each.
    return hashlib.sha256(nodeid.encode()).hexdigest()[:20]


def read_durations(path: pathlib.Path) -> dict:
    try:
        return json.loads(path.read_text("utf-8"))
    except (OSError, ValueError):
        return {}


def write_durations(path: pathlib.Path, durations: dict):
    """Keeps the times of tests this run did not run, so that a run of one file does not forget the others."""
    merged = {**read_durations(path), **{duration_key(nodeid): round(t, 2) for nodeid, t in durations.items()}}
    # Runs in other clones may write the same record: each replaces it whole, none leaves half a file.
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f"{path.name}.{os.getpid()}.new")
    temporary.write_text(json.dumps(merged, indent=0, sort_keys=True), "utf-8")
    os.replace(temporary, path)


class AloneLastScheduling(LoadGroupScheduling):
    def __init__(self, config, log, durations: dict):
        super().__init__(config, log)
        self.durations = durations
        # The worker that runs the ALONE group once the others are gone.
        self.keeper = None

    def schedule(self):
        assert self.collection_is_completed
        if self.collection is not None:
            for node in self.nodes:
                self._reschedule(node)
            return
        if not self._check_nodes_have_same_collection():
            self.log("**Different tests collected, aborting run**")
            return
        self.collection = list(next(iter(self.registered_collections.values())))
        units = OrderedDict()
        for nodeid in self.collection:
            units.setdefault(self._split_scope(nodeid), OrderedDict())[nodeid] = False
        cost = {scope: sum(self.durations.get(duration_key(nodeid), UNKNOWN) for nodeid in unit)
                for scope, unit in units.items()}
        for scope in sorted(units, key=lambda scope: -cost[scope]):  # stable: ties keep the collection's order
            self.workqueue[scope] = units[scope]
        # Two units each to start with: one to run, one to know as the next (a worker runs a test only when it
        # knows the one after it, or that there is none).
        for _ in range(2):
            for node in self.nodes:
                self._reschedule(node)

    def remove_node(self, node):
        crashed = super().remove_node(node)
        if node is self.keeper:
            self.keeper = None
        # A worker gone may be the last one the keeper waited for.
        for other in self.nodes:
            self._reschedule(other)
        return crashed

    def _reschedule(self, node):
        if node.shutting_down or node not in self.registered_collections:
            return
        parallel = [scope for scope in self.workqueue if scope != ALONE]
        if parallel:
            if self._pending_of(self.assigned_work[node]) <= 1:
                self._give(node, parallel[0])
            return
        if ALONE not in self.workqueue:
            node.shutdown()
            return
        # The last worker still busy with other tests keeps the group; the rest end as they run dry.
        if self.keeper is None and not any(other is not node and not other.shutting_down for other in self.nodes):
            self.keeper = node
        if node is not self.keeper:
            node.shutdown()
        elif len(self.assigned_work) == 1:
            self._give(node, ALONE)
            node.shutdown()

    def _give(self, node, scope):
        work_unit = self.workqueue.pop(scope)
        self.assigned_work[node][scope] = work_unit
        collection = self.registered_collections[node]
        node.send_runtest_some([collection.index(nodeid) for nodeid, done in work_unit.items() if not done])
