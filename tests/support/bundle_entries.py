"""Which entries of a published bundle the recorded requests of the local service asked for: each entry's bytes in
the archive, and the byte spans of a request's Range header. The tests and the demo read updates and repairs so."""

import zipfile


def entry_spans(bundle):
    """Each entry's bytes in the archive: from its local header to the next entry's, or to the directory."""
    with zipfile.ZipFile(bundle) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        directory = z.start_dir
    ends = [i.header_offset for i in infos[1:]] + [directory]
    return {i.filename: (i.header_offset, end) for i, end in zip(infos, ends)}, directory


def requested_spans(request, size):
    """The byte spans (first, end) a recorded request asked for; None for a request without a range."""
    value = next((v for k, v in request["headers"] if k.lower() == "range"), None)
    if value is None:
        return None
    spans = []
    for item in value.removeprefix("bytes=").split(","):
        first, _, last = item.partition("-")
        spans.append((size - int(last), size) if not first else (int(first), int(last) + 1))
    return spans


def entries_asked_for(requests, bundle):
    """The entries whose bytes the requests asked for, beside the directory and end records; a request without a
    range asks for the whole bundle."""
    spans, directory = entry_spans(bundle)
    size = bundle.stat().st_size
    touched = set()
    for request in requests:
        for first, end in requested_spans(request, size) or [(0, size)]:
            if end == size and first <= directory:
                continue  # the directory and end records
            touched |= {name for name, (start, stop) in spans.items() if first < stop and start < end}
    return touched
