#!/usr/bin/env bash
# Checks the installed application and its Debian package, made from this build, without changing
# the machine: everything goes into folders of the test's own.
#   packaging-check.sh <build dir> <source dir> installed|desktop|deb <work folder>
# installed: `cmake --install` into a DESTDIR puts every part where it belongs; the installed
#            `bonkly --help` answers without a display; the installed command, run offscreen with
#            the recorded sensor and OpenAL's wave writer, counts slaps, writes their sound, finds
#            its resources from where it is installed and exits with status 0 on SIGTERM; with a
#            sensor this user may not read, its hint names the installed rules file to copy.
# desktop:   the desktop entry passes desktop-file-validate and names the command and icon installed;
#            its action "Try with a recorded sensor", run as the menu runs it, counts slaps.
# deb:       cpack makes the package with the right control fields; it holds exactly the files the
#            install puts down; lintian finds no error; apt could install it here; dpkg installs and
#            purges it in a private root leaving nothing behind, making the group bonkly and
#            removing it; the udev reload runs only where udev does; removing gives the IIO
#            attributes the rules gave the group back to root.
# scripts:   the postinst, run with stand-ins for the group tools, makes bonkly a system group,
#            keeps a system group of that name, and refuses with a clear message and a failure
#            to take over one that is not a system group.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
mode=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

. "$(dirname "${BASH_SOURCE[0]}")/../support/harness.sh" packaging-check

root=$work/root
prefix=$root/usr
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" || fail "cmake --install failed"
command=$prefix/bin/bonkly
app_id=app.thwacko.Bonkly
version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
    "$source/resources/Info.plist")
[ -n "$version" ] || fail "no CFBundleShortVersionString in Info.plist"

check_installed()
{
    # Where each part belongs, relative to the prefix.
    [ -L "$command" ] && [ "$(readlink "$command")" = ../lib/bonkly/ThwackoApp ] ||
        fail "bin/bonkly is not a relative link to the launcher"
    [ -x "$prefix/lib/bonkly/ThwackoApp" ] || fail "no launcher in lib/bonkly"
    [ -f "$prefix/lib/bonkly/ThwackoApp.debug" ] || fail "no application library beside the launcher"
    [ "$(readlink -f "$prefix/lib/bonkly/resources")" = "$(readlink -f "$prefix/share/bonkly")" ] ||
        fail "lib/bonkly/resources does not lead to share/bonkly"
    diff -r "$source/resources/Audio" "$prefix/share/bonkly/Audio" || fail "the clips differ from the source's"
    local file
    for file in Info.plist sensor/knocks.replay; do
        cmp "$source/resources/$file" "$prefix/share/bonkly/$file" || fail "share/bonkly/$file differs or is missing"
    done
    cmp "$source/resources/udev/70-thwacko-sensors.rules" "$prefix/lib/udev/rules.d/70-thwacko-sensors.rules" ||
        fail "the udev rules are not in lib/udev/rules.d"
    gzip -t "$prefix/share/man/man1/bonkly.1.gz" || fail "no compressed man page"
    gzip -t "$prefix/share/doc/bonkly/changelog.gz" || fail "no compressed changelog"
    grep -q "The ThwackoApp developers" "$prefix/share/doc/bonkly/copyright" || fail "no copyright file"
    log "every part is installed"

    # --help needs no display and lists every option the README's table does, as the man page does.
    local help
    help=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" "$command" --help) || fail "bonkly --help failed"
    [[ $help == "Usage: bonkly "* ]] || fail "bonkly --help does not begin with its usage: $help"
    local options option
    options=$(grep -o '^| `--[a-z-]*' "$source/README.md" | sed 's/^| `//')
    [ -n "$options" ] || fail "no options found in the README's table"
    for option in $options --help; do
        grep -q -- "$option" <<<"$help" || fail "bonkly --help does not list $option"
        zcat "$prefix/share/man/man1/bonkly.1.gz" | sed 's/\\-/-/g' | grep -q -- "$option" ||
            fail "the man page does not list $option"
    done
    log "bonkly --help lists $(echo $options --help)"

    # The installed command, from a folder of its own, with nothing pointing it at its resources.
    local home=$work/home
    make_private_home "$home"
    write_wave_conf "$work/alsoft.conf" "$work/out.wav"
    (
        cd "$home"
        exec env -u THWACKO_RESOURCES -u THWACKO_SENSOR -u THWACKO_SENSOR_REPLAY -u DISPLAY -u WAYLAND_DISPLAY \
            QT_QPA_PLATFORM=offscreen ALSOFT_CONF="$work/alsoft.conf" ALSOFT_DRIVERS=wave \
            XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
            "$command" --sensor replay --start-listening
    ) >"$work/app.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    slaps() { grep -c "^thwacko.slaps: slap [0-9]*:" "$work/app.log" || true; }
    three_slaps() { (($(slaps) >= 3)) || ended "$pid"; }
    wait_for "three slaps" three_slaps
    alive "$pid" || { cat "$work/app.log" >&2; fail "the installed command ended by itself"; }
    kill -TERM "$pid"
    wait_for "the installed command to end" ended "$pid"
    sed 's/^/  app: /' "$work/app.log"
    expect_clean_exit "$pid" "$work/app.log" "the installed command (on SIGTERM)"
    grep -q "^thwacko.app: terminating" "$work/app.log" || fail "the installed command did not quit cleanly"
    local loud
    expect_sound "$work/out.wav"
    log "$(slaps) slaps counted, $loud bytes of sound written, exit status 0"

    # A sensor this user may not read: the log's hint names this install's rules file and where
    # to copy it. As root, the command runs as nobody, so that the file modes bind.
    local device=$work/sensors/sys/bus/iio/devices/iio:device0 axis
    mkdir -p "$device"
    echo 0.01 >"$device/in_accel_scale"
    for axis in x y z; do
        echo 0 >"$device/in_accel_${axis}_raw"
        chmod 000 "$device/in_accel_${axis}_raw"
    done
    home=$work/nobody # short: the single-instance socket lies below it
    make_private_home "$home"
    local as=()
    if (($(id -u) == 0)); then
        chown -R 65534:65534 "$home"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    (
        cd "$home"
        exec env -u THWACKO_RESOURCES -u THWACKO_SENSOR -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" \
            QT_QPA_PLATFORM=offscreen ALSOFT_DRIVERS=null THWACKO_SENSOR_ROOT="$work/sensors" \
            XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
            "${as[@]}" "$command" --sensor iio --start-listening
    ) >"$work/hint.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    local hint="is not readable by this user: copy $prefix/lib/udev/rules.d/70-thwacko-sensors.rules into"
    hint+=" /etc/udev/rules.d/, run sudo udevadm control --reload && sudo udevadm trigger"
    hinted() { grep -qF -- "$hint" "$work/hint.log" || ended "$pid"; }
    wait_for "the permission hint" hinted
    grep -qF -- "$hint" "$work/hint.log" || { cat "$work/hint.log" >&2; fail "no hint naming the installed rules"; }
    kill -TERM "$pid"
    expect_clean_exit "$pid" "$work/hint.log" "the installed command without sensor access (on SIGTERM)"
    log "an unreadable sensor's hint: $(grep -oF -- "copy $prefix/lib/udev/rules.d/70-thwacko-sensors.rules" \
        "$work/hint.log" | head -1) into /etc/udev/rules.d/"
}

check_desktop()
{
    local entry=$prefix/share/applications/$app_id.desktop
    [ -f "$entry" ] || fail "no desktop entry $app_id.desktop"
    local report
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate has remarks: $report"
    # The value of key $2 in group $1.
    key() { sed -n "/^\[/{h;d};G;s/^$2=\(.*\)\n\[$1\]\$/\1/p" "$entry"; }
    local expected
    for expected in Type=Application Name=Bonkly StartupWMClass=Bonkly Terminal=false "Icon=$app_id" Actions=replay\;; do
        [ "$(key "Desktop Entry" "${expected%%=*}")" = "${expected#*=}" ] || fail "the entry lacks $expected"
    done
    local exec
    exec=$(key "Desktop Entry" Exec)
    [ "$exec" = bonkly ] && [ -x "$prefix/bin/$exec" ] || fail "the entry runs \"$exec\", not the installed bonkly"
    # The menu's way to try it without a readable sensor.
    [ "$(key "Desktop Action replay" Name)" = "Try with a recorded sensor" ] || fail "no action to try a recorded sensor"
    local action
    action=$(key "Desktop Action replay" Exec)
    [ "$action" = "bonkly --sensor replay" ] || fail "the replay action runs \"$action\""
    # Run as the menu runs it, on a first launch: the onboarding finds the recorded sensor and
    # counts its knocks.
    local home=$work/home args
    read -ra args <<<"$action"
    make_private_home "$home"
    (
        cd "$home"
        exec env -u THWACKO_RESOURCES -u THWACKO_SENSOR -u THWACKO_SENSOR_REPLAY -u DISPLAY -u WAYLAND_DISPLAY \
            QT_QPA_PLATFORM=offscreen ALSOFT_DRIVERS=null XDG_CONFIG_HOME="$home/config" \
            XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" "$prefix/bin/${args[0]}" "${args[@]:1}"
    ) >"$work/action.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    slapped() { grep -q "^thwacko.slaps: slap 1:" "$work/action.log" || ended "$pid"; }
    wait_for "a slap from the recorded sensor" slapped
    alive "$pid" || { cat "$work/action.log" >&2; fail "the replay action's command ended by itself"; }
    kill -TERM "$pid"
    expect_clean_exit "$pid" "$work/action.log" "the replay action's command (on SIGTERM)"
    local icons=$prefix/share/icons/hicolor
    [ -f "$icons/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
    local size
    for size in 16 22 24 32 48 64 128 256; do
        file "$icons/${size}x$size/apps/$app_id.png" | grep -q "PNG image data, $size x $size," ||
            fail "no $size px icon"
    done
    log "the desktop entry validates; its command, its replay action and icons are installed"
}

# The group files of a system without the group bonkly, under the root $1.
seed_groups()
{
    mkdir -p "$1/etc"
    printf 'root:x:0:\nusers:x:100:\n' >"$1/etc/group"
    printf 'root:*::\nusers:*::\n' >"$1/etc/gshadow"
    cp "$1/etc/group" "$work/group.seed"
}

check_deb()
{
    cpack -G DEB -B "$work/cpack" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    local deb=$work/cpack/bonkly_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = bonkly ] || fail "package name $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "version $(field Version), Info.plist says $version"
    [ "$(field Maintainer)" = "ThwackoApp developers <dev@thwacko.app>" ] || fail "maintainer $(field Maintainer)"
    [ "$(field Recommends)" = qt6-wayland ] || fail "recommends $(field Recommends)"
    local depends dep
    depends=$(field Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//')
    for dep in qt6-qpa-plugins libqt6svg6 libqt6widgets6 libopenal1 libmpg123-0 libc6; do
        grep -qx "$dep" <<<"$depends" || fail "Depends lacks $dep: $(field Depends)"
    done
    log "control: $(field Package) $(field Version); depends on $(echo $depends)"

    # Every installed file and link, with its mode, and nothing else.
    dpkg-deb -c "$deb" | grep -v '^d' | sed -E 's/^([^ ]+)( +[^ ]+){4} +/\1 /' | sort >"$work/deb.files"
    (cd "$root" && find . -type l -printf '%M %p -> %l\n' -o ! -type d -printf '%M %p\n') | sort >"$work/install.files"
    diff "$work/install.files" "$work/deb.files" ||
        fail "the package's files differ from the installed ones (< installed, > package)"
    log "the package holds the $(wc -l <"$work/deb.files") installed files and links"

    local report status=0
    # lintian leaves a file of its own in the temporary folder: it gets one in the work folder.
    mkdir -p "$work/lintian-tmp"
    report=$(TMPDIR=$work/lintian-tmp lintian --fail-on error "$deb" 2>&1) || status=$?
    printf '%s\n' "$report" | grep -v "running with root privileges" | sed 's/^/  lintian: /' || true
    ((status == 0)) || fail "lintian reports errors"
    log "lintian: no errors"

    # apt would install it here: every dependency resolves (a simulation changes nothing).
    local plan
    plan=$(apt-get install -s -q "$deb" 2>&1) || { printf '%s\n' "$plan" >&2; fail "apt cannot install the package"; }
    grep -q "^Inst bonkly " <<<"$plan" || { printf '%s\n' "$plan" >&2; fail "apt would not install bonkly"; }
    log "apt would install it"

    # Installed and purged with dpkg in a private root (scripts run in place, udevadm faked).
    local dpkgroot=$work/dpkg
    mkdir -p "$dpkgroot/admin/updates" "$dpkgroot/admin/info" "$dpkgroot/inst" "$dpkgroot/bin"
    touch "$dpkgroot/admin/status"
    printf '#!/bin/sh\necho "$*" >>"%s"\n' "$dpkgroot/udevadm.calls" >"$dpkgroot/bin/udevadm"
    chmod 755 "$dpkgroot/bin/udevadm"
    privatedpkg() {
        PATH=$dpkgroot/bin:$PATH dpkg --admindir="$dpkgroot/admin" --instdir="$dpkgroot/inst" --force-not-root \
            --force-script-chrootless --force-depends --log=/dev/null "$@" >>"$dpkgroot/dpkg.log" 2>&1 ||
            { cat "$dpkgroot/dpkg.log" >&2; fail "dpkg $*"; }
    }
    # The private root has the group files of a system; as root, groupadd and groupdel work on
    # them through DPKG_ROOT, else (they would change ownership) stand-ins that edit them do.
    seed_groups "$dpkgroot/inst"
    if (($(id -u) != 0)); then
        printf '#!/bin/sh\nwhile [ "$1" != --prefix ]; do shift; done\n%s\n' \
            'grep -q "^$3:" "$2/etc/group" || echo "$3:x:999:" >>"$2/etc/group"' >"$dpkgroot/bin/groupadd"
        printf '#!/bin/sh\nsed -i "/^$3:/d" "$2/etc/group"\n' >"$dpkgroot/bin/groupdel"
        chmod 755 "$dpkgroot/bin/groupadd" "$dpkgroot/bin/groupdel"
    fi
    privatedpkg -i "$deb"
    [ -x "$dpkgroot/inst/usr/bin/bonkly" ] || fail "dpkg did not install the command"
    local gid
    gid=$(sed -n 's/^bonkly:x:\([0-9]*\):.*/\1/p' "$dpkgroot/inst/etc/group")
    [ -n "$gid" ] || fail "installing made no group bonkly: $(cat "$dpkgroot/inst/etc/group")"
    ((gid < 1000)) || fail "the group bonkly has gid $gid, not a system one"
    privatedpkg -i "$deb" # again, as an upgrade does: the group is there already
    [ "$(grep -c '^bonkly:' "$dpkgroot/inst/etc/group")" = 1 ] || fail "installing again made a second group bonkly"
    # The packed binaries (stripped, their notes taken out) still run.
    env -i PATH=/usr/bin:/bin "$dpkgroot/inst/usr/bin/bonkly" --help | grep -q "^Usage: bonkly " ||
        fail "the packed bonkly --help failed"
    privatedpkg --purge bonkly
    local file
    for file in group gshadow; do
        [ ! -e "$dpkgroot/inst/etc/$file" ] || ! grep -q '^bonkly:' "$dpkgroot/inst/etc/$file" ||
            fail "purging left the group bonkly in etc/$file"
    done
    cmp "$dpkgroot/inst/etc/group" "$work/group.seed" || fail "purging left etc/group other than it was"
    local left
    left=$(cd "$dpkgroot/inst" && find . -mindepth 1 ! -path ./etc ! -path './etc/group*' ! -path './etc/gshadow*')
    [ -z "$left" ] || fail "purging left: $left"
    [ -z "$(find "$dpkgroot/admin/info" -name 'bonkly.*')" ] || fail "purging left dpkg's records of bonkly"
    log "installed and purged in a private root: the system group bonkly (gid $gid) made once and removed; nothing left"

    # The maintainer scripts reload udev rules only where udev runs: as here, and (where a mount
    # namespace can be had) with udev's control socket present.
    expect_reload() {
        local where=$1 calls=$2 script
        seed_groups "$work/scriptroot"
        for script in "postinst configure" "postrm remove" "postrm purge"; do
            rm -f "$dpkgroot/udevadm.calls"
            DPKG_ROOT=$work/scriptroot PATH=$dpkgroot/bin:$PATH sh "$work/control/${script%% *}" "${script#* }" ||
                fail "${script%% *} failed $where"
            if ((calls)); then
                grep -qx "control --reload-rules" "$dpkgroot/udevadm.calls" 2>/dev/null ||
                    fail "$script did not reload the udev rules $where"
            else
                [ ! -e "$dpkgroot/udevadm.calls" ] || fail "$script ran udevadm $where: $(cat "$dpkgroot/udevadm.calls")"
            fi
        done
        log "maintainer scripts $where: $( ((calls)) && echo "reload udev rules" || echo "leave udev alone")"
    }
    dpkg-deb -e "$deb" "$work/control"
    if [ -S /run/udev/control ]; then
        expect_reload "with udev running" 1
    else
        expect_reload "without udev" 0
    fi
    export -f expect_reload seed_groups fail log
    export dpkgroot work harness
    if unshare -rm true 2>/dev/null; then
        unshare -rm bash -c '
            mount -t tmpfs none /run
            mkdir -p /run/udev
            perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Local => q(/run/udev/control), Listen => 1) or die"
            expect_reload "with udev running (its socket faked)" 1' || fail "the udev check in a mount namespace"
    else
        log "no mount namespace here: the scripts were tried only as udev stands on this machine"
    fi

    # Removing takes back what the rules gave, in a mount namespace of root's own: a sysfs-shaped
    # tree over /sys, and a group file that has bonkly, as the rules leave them.
    if (($(id -u) == 0)) && unshare -m true 2>/dev/null; then
        unshare -m bash -c '
            set -e
            export LC_ALL=C
            mount -t tmpfs none /sys
            { cat /etc/group; echo "bonkly:x:4243:"; } >"$work/group.ns"
            mount --bind "$work/group.ns" /etc/group
            device=/sys/bus/iio/devices/iio:device0
            mkdir -p "$device/buffer" "$device/trigger" "$device/scan_elements"
            for file in buffer/enable buffer/watermark trigger/current_trigger scan_elements/in_accel_x_en \
                sampling_frequency; do
                echo 0 >"$device/$file"
                chgrp bonkly "$device/$file"
                chmod 0664 "$device/$file"
            done
            for file in in_accel_x_raw scan_elements/in_accel_x_index; do
                echo 0 >"$device/$file"
                chmod 0444 "$device/$file"
            done
            PATH=$dpkgroot/bin:$PATH sh "$work/control/postrm" remove
            cd "$device" && stat -c "%n %a %G" * */*' >"$work/reset.out" 2>&1 ||
            { cat "$work/reset.out" >&2; fail "postrm remove in a mount namespace"; }
        local expected="buffer 755 root
in_accel_x_raw 444 root
sampling_frequency 644 root
scan_elements 755 root
trigger 755 root
buffer/enable 644 root
buffer/watermark 644 root
scan_elements/in_accel_x_en 644 root
scan_elements/in_accel_x_index 444 root
trigger/current_trigger 644 root"
        [ "$(cat "$work/reset.out")" = "$expected" ] ||
            fail "postrm remove left the IIO attributes as: $(cat "$work/reset.out")"
        log "removing gives the IIO attributes back to root, writable by root alone"
    else
        log "not root, or no mount namespace: the removal's reset of IIO attributes was not tried"
    fi
}

check_scripts()
{
    local bin=$work/bin sys=$work/sys
    mkdir -p "$bin"
    # Stand-ins: groupadd records how it was called and adds the group where --prefix says;
    # getent answers from $sys/etc/group, as NSS would.
    cat >"$bin/groupadd" <<'STANDIN'
#!/bin/sh
echo "$*" >>"$GROUPADD_CALLS"
prefix=
while [ $# -gt 1 ]; do
    [ "$1" = --prefix ] && prefix=$2
    shift
done
echo "$1:x:998:" >>"${prefix:-$SYSTEM_ROOT}/etc/group"
STANDIN
    printf '#!/bin/sh
grep "^$2:" "$SYSTEM_ROOT/etc/group"
' >"$bin/getent"
    printf '#!/bin/sh
exit 0
' >"$bin/udevadm"
    chmod 755 "$bin/groupadd" "$bin/getent" "$bin/udevadm"

    # name | bonkly's line before | login.defs, lines joined by ',' | through DPKG_ROOT | accepted |
    # how groupadd is called (empty: not at all)
    local cases="
missing in DPKG_ROOT|||yes|yes|--system --prefix $sys bonkly
missing on this system|||no|yes|--system bonkly
a system group|bonkly:x:998:alice||yes|yes|
a system group on this system|bonkly:x:130:||no|yes|
a group for people|bonkly:x:1500:alice||yes|no|
a group for people on this system|bonkly:x:1001:||no|no|
below the system range|bonkly:x:42:||yes|no|
a system group by login.defs|bonkly:x:1500:|SYS_GID_MIN 1000,SYS_GID_MAX 1999|yes|yes|
not a system group by login.defs|bonkly:x:998:|SYS_GID_MIN 100,SYS_GID_MAX 499|yes|no|"
    local name before defs viaroot accepted args status
    while IFS='|' read -r name before defs viaroot accepted args; do
        [ -n "$name" ] || continue
        rm -rf "$sys" "$work/groupadd.calls"
        seed_groups "$sys"
        [ -z "$before" ] || echo "$before" >>"$sys/etc/group"
        [ -z "$defs" ] || tr ',' '\n' <<<"$defs" >"$sys/etc/login.defs"
        cp "$sys/etc/group" "$work/group.before"
        status=0
        if [ "$viaroot" = yes ]; then
            env DPKG_ROOT="$sys" SYSTEM_ROOT=/nonexistent GROUPADD_CALLS="$work/groupadd.calls" PATH="$bin:$PATH" \
                sh "$source/packaging/postinst" configure >"$work/postinst.out" 2>&1 || status=$?
        else
            # login.defs is read from / here, whose SYS_GID range is Debian's default or the machine's.
            [ -z "$defs" ] || fail "case $name: login.defs can be faked only through DPKG_ROOT"
            env -u DPKG_ROOT SYSTEM_ROOT="$sys" GROUPADD_CALLS="$work/groupadd.calls" PATH="$bin:$PATH" \
                sh "$source/packaging/postinst" configure >"$work/postinst.out" 2>&1 || status=$?
        fi
        if [ "$accepted" = yes ]; then
            ((status == 0)) || fail "postinst, $name: failed ($status): $(cat "$work/postinst.out")"
            [ ! -s "$work/postinst.out" ] || fail "postinst, $name: said $(cat "$work/postinst.out")"
        else
            ((status != 0)) || fail "postinst, $name: took the group over"
            grep -q "is not a system group" "$work/postinst.out" &&
                grep -q "dpkg --configure bonkly" "$work/postinst.out" ||
                fail "postinst, $name: no clear message: $(cat "$work/postinst.out")"
            cmp -s "$sys/etc/group" "$work/group.before" || fail "postinst, $name: changed the group file"
        fi
        if [ -n "$args" ]; then
            [ "$(cat "$work/groupadd.calls" 2>/dev/null)" = "$args" ] ||
                fail "postinst, $name: groupadd $(cat "$work/groupadd.calls" 2>/dev/null), not $args"
            [ "$(grep -c '^bonkly:' "$sys/etc/group")" = 1 ] || fail "postinst, $name: no one group bonkly"
        else
            [ ! -e "$work/groupadd.calls" ] || fail "postinst, $name: ran groupadd $(cat "$work/groupadd.calls")"
            cmp -s "$sys/etc/group" "$work/group.before" || fail "postinst, $name: changed the group file"
        fi
        log "postinst with $name: $([ "$accepted" = yes ] && echo accepted || echo "refused, saying why")"
    done <<<"$cases"
}

case $mode in
installed) check_installed ;;
scripts) check_scripts ;;
desktop) check_desktop ;;
deb) check_deb ;;
*) fail "unknown mode $mode" ;;
esac
log "passed"
