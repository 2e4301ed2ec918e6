#!/usr/bin/env bash
# Builds the Debian package of the build directory given (as "cmake --build BUILD --target
# package" does), unpacks it into a temporary root and checks what an installation gets: the
# program, its manual page, the desktop entry and icon, the service unit (verified by
# systemd-analyze where it exists), the service user, the log rotation, the maintainer scripts.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/kte_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

for f in usr/bin/kte usr/share/man/man1/kte.1.gz usr/share/applications/kte.desktop \
         usr/share/icons/hicolor/64x64/apps/kte.png usr/lib/systemd/system/kte.service \
         usr/lib/sysusers.d/kte.conf etc/logrotate.d/kte usr/share/kte/kte.conf.example \
         usr/share/doc/kte/changelog.gz usr/share/doc/kte/copyright usr/share/doc/kte/README.md \
         usr/share/kte/prometheus/kte-rules.yml usr/share/kte/grafana/kte-dashboard.json; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
[ -x "$root/usr/bin/kte" ] || fail "usr/bin/kte is not executable"

# The packaged program answers without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kte" --version)
[ "$version" = "KTE 1.4" ] || fail "kte --version said '$version'"

gzip -t "$root/usr/share/man/man1/kte.1.gz" || fail "manual page is not gzip"
if command -v man >/dev/null; then
  page=$(MANWIDTH=100 man -l "$root/usr/share/man/man1/kte.1.gz" 2>&1)
  for text in "kte - NTRIP client" "--settings FILE" "--convert" "SIGHUP" "EXIT STATUS" "--demo" \
              "statusPort" "GET /status" "GET /metrics" "STATUS ENDPOINT"; do
    grep -qF -- "$text" <<<"$page" || fail "manual page lacks '$text'"
  done
fi

desktop=$root/usr/share/applications/kte.desktop
grep -qx "Exec=kte" "$desktop" || fail "desktop entry does not start kte"
grep -qx "Icon=kte" "$desktop" || fail "desktop entry does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
fi

unit=$root/usr/lib/systemd/system/kte.service
for line in "User=kte" "ExecStart=/usr/bin/kte -nw --settings /etc/kte/kte.conf" "Restart=on-failure" \
            "KillSignal=SIGTERM" 'ExecReload=/bin/kill -HUP $MAINPID' "RestartPreventExitStatus=2" \
            "LimitNOFILE=131072" "TasksMax=infinity"; do
  grep -qxF -- "$line" "$unit" || fail "unit lacks '$line'"
done
grep -q '^u kte ' "$root/usr/lib/sysusers.d/kte.conf" || fail "no service user"
grep -q 'kill --signal=HUP --kill-who=main kte.service' "$root/etc/logrotate.d/kte" || fail "logrotate does not send SIGHUP"
grep -qx '/etc/logrotate.d/kte' "$work/control/conffiles" || fail "logrotate snippet is not a conffile"
grep -q '^Depends:.*libqt6core6' "$work/control/control" || fail "no dependency on Qt"
for s in postinst prerm postrm; do
  sh -n "$work/control/$s" || fail "$s does not parse"
done

if command -v systemd-analyze >/dev/null; then
  # verify wants the unit's programs on this machine: the unpacked one stands in for /usr/bin/kte.
  mkdir "$work/units"
  sed "s|/usr/bin/kte|$root/usr/bin/kte|" "$unit" >"$work/units/kte.service"
  out=$(systemd-analyze verify --man=no "$work/units/kte.service" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze is not installed: unit not verified"
fi
# Debian's own judge of a package: no error and no warning.
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup.sh installs it)"
# Status 1 means tags of level E were found, above that lintian itself failed.
rc=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || rc=$?
[ "$rc" -le 1 ] || fail "lintian did not run: $(cat "$work/lintian.log")"
tags=$(grep -E '^[EW]: ' "$work/lintian.log" || true)
[ -z "$tags" ] || fail "lintian:"$'\n'"$tags"

echo "package $(basename "$deb") checked"
