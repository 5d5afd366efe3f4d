# Sourced by scripts/release: the Python packages, built offline with
# Debian's python3-build and wheel, into $out:
#   kovhasp-VERSION-py3-none-any.whl     loads the system's libkovhasp.so.1
#                                        (or KOVHASP_LIBRARY)
#   kovhasp-VERSION-py3-none-win32.whl   with the 32-bit DLLs inside (the library, the scan module)
#   kovhasp-VERSION-py3-none-win_amd64.whl  with the 64-bit DLLs inside
#   kovhasp-VERSION.tar.gz               the sdist
# Needs $root, $work, $out, $version, $module, $scan_module, $z (the zip's tree) and
# SOURCE_DATE_EPOCH, which the wheels' and the sdist's dates follow.
echo "== the Python packages"
py=$work/python
. "$root/scripts/lib/python-version.sh"
# python_build DIR [DLL...]: builds DIR's wheel (and sdist when no DLL) into $py/dist.
python_build() {
  local src=$py/src-$1
  rm -rf "$src"
  mkdir -p "$src"
  cp -r "$root/bindings/python/pyproject.toml" "$root/bindings/python/kovhasp" "$src/"
  rm -rf "$src/kovhasp/__pycache__" "$src/kovhasp/"*.dll "$src/kovhasp/_version.py"
  python_version_file "$root" "$src"
  [ $# -lt 2 ] || cp "${@:2}" "$src/kovhasp/"
  settle "$src"
  logged "release-python-$1" /usr/bin/python3 -m build --no-isolation \
    $([ $# -ge 2 ] && echo --wheel || echo --wheel --sdist) --outdir "$py/dist-$1" "$src"
}
python_build any
cp "$py/dist-any/kovhasp-$version-py3-none-any.whl" "$out/"
# The sdist again with fixed owners, dates and order: the build's tar
# records the packer's.
(cd "$py" && rm -rf sdist && mkdir sdist && tar -xzf "dist-any/kovhasp-$version.tar.gz" -C sdist &&
  settle sdist && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C sdist -cf - "kovhasp-$version" | gzip -9n >"$out/kovhasp-$version.tar.gz")
# A platform wheel: the pure one with the DLL inside, its tag made the
# platform's (the code is the same; the DLL is the platform's part).
for plat in win32:x86 win_amd64:x64; do
  tag=${plat%%:*} dirname=${plat#*:}
  python_build "$tag" "$z/bin/$dirname/$module.dll" "$z/bin/$dirname/$scan_module.dll"
  rm -rf "$py/unpacked"
  logged "release-python-$tag-unpack" /usr/bin/python3 -m wheel unpack -d "$py/unpacked" \
    "$py/dist-$tag/kovhasp-$version-py3-none-any.whl"
  wheel_file=$py/unpacked/kovhasp-$version/kovhasp-$version.dist-info/WHEEL
  sed -i "s/^Root-Is-Purelib: true/Root-Is-Purelib: false/; s/^Tag: py3-none-any$/Tag: py3-none-$tag/" "$wheel_file"
  grep -qx "Tag: py3-none-$tag" "$wheel_file" || fail "the $tag wheel's tag was not set"
  settle "$py/unpacked"
  logged "release-python-$tag-pack" /usr/bin/python3 -m wheel pack -d "$out" "$py/unpacked/kovhasp-$version"
done
artefacts+=("kovhasp-$version-py3-none-any.whl" "kovhasp-$version-py3-none-win32.whl"
  "kovhasp-$version-py3-none-win_amd64.whl" "kovhasp-$version.tar.gz")
