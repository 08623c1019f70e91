"""Links inside a folder that the launcher removes, to what is outside it: a file, an empty folder and a full
folder of the user's. Whatever the removal does with the links, what they point to must stay as it was."""

import os
import pathlib


class OutsideLinks:
    def __init__(self, inside, outside):
        self.outside = pathlib.Path(outside)
        (self.outside / "full" / "deep").mkdir(parents=True)
        (self.outside / "empty").mkdir()
        (self.outside / "file.txt").write_bytes(b"the user's file")
        (self.outside / "full" / "deep" / "kept.txt").write_bytes(b"the user's folder")
        inside = pathlib.Path(inside)
        inside.mkdir(parents=True, exist_ok=True)
        self.links = {inside / "to-file": self.outside / "file.txt",
                      inside / "to-empty-folder": self.outside / "empty",
                      inside / "to-full-folder": self.outside / "full"}
        for link, target in self.links.items():
            link.symlink_to(target, target_is_directory=target.is_dir())

    def assert_outside_intact(self):
        assert (self.outside / "file.txt").read_bytes() == b"the user's file"
        assert (self.outside / "empty").is_dir() and not any((self.outside / "empty").iterdir())
        assert (self.outside / "full" / "deep" / "kept.txt").read_bytes() == b"the user's folder"

    def kept(self):
        """The links still there."""
        return [link for link in self.links if os.path.lexists(link)]
