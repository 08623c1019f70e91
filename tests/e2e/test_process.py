"""Starting programs under Wine: what a child gets of its parent's handles."""

import json


def test_children_inherit_the_standard_handles_only(wine):
    """A child cannot use a pipe handle its parent holds, even one made inheritable, but writes to the
    standard error it was given."""
    result = wine.run(wine.support / "inherit_probe.exe")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"child_exit": 0, "bytes_through_pipe": 0}
    assert "inherit probe child: standard error reached" in result.stderr
