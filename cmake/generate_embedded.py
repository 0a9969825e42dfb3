#!/usr/bin/python3
"""Compresses every file of dist/ with Brotli and writes them as arrays into one C++ source.

Also records the page script's SHA-256 source for the script-src of the security policy,
computed over the file with every CR LF read as LF."""
import base64
import hashlib
import pathlib
import subprocess
import sys

dist, out, brotli = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
files = sorted(p for p in dist.rglob("*") if p.is_file())
if not any(p.name == "index.html" for p in files):
    sys.exit("dist/index.html is missing: build the web interface first")

parts = ['// Generated from dist/ at build time. Do not edit.',
         '#include "platform/embedded_files.hpp"', '', 'namespace tessaline::platform {', 'namespace {']
table, digests = [], []
for i, path in enumerate(files):
    raw = path.read_bytes()
    packed = subprocess.run([brotli, "-q", "11", "-c", str(path)], check=True, capture_output=True).stdout
    rows = [",".join(str(b) for b in packed[k:k + 40]) for k in range(0, len(packed), 40)]
    parts.append(f"alignas(16) const unsigned char f{i}[] = {{\n" + ",\n".join(rows) + "};")
    served = "/" + path.relative_to(dist).as_posix()
    table.append(f'    {{"{served}", f{i}, {len(packed)}, {len(raw)}}},')
    if served.startswith("/assets/") and served.endswith(".js"):
        digest = hashlib.sha256(raw.replace(b"\r\n", b"\n")).digest()
        digests.append("'sha256-" + base64.b64encode(digest).decode() + "'")
parts += ['}  // namespace', '',
          'const std::vector<EmbeddedFile>& embedded_files() {',
          '  static const std::vector<EmbeddedFile> files = {', *table, '  };', '  return files;', '}', '',
          'const std::vector<std::string>& embedded_script_digests() {',
          '  static const std::vector<std::string> digests = {' + ", ".join(f'"{d}"' for d in digests) + '};',
          '  return digests;', '}', '', '}  // namespace tessaline::platform', '']
tmp = out.with_suffix(".tmp")
tmp.parent.mkdir(parents=True, exist_ok=True)
tmp.write_text("\n".join(parts))
tmp.replace(out)
