#!/usr/bin/env bash
# Checks the installed application and its Debian package, made from this build, without changing
# the machine: everything goes into folders of the test's own.
#   packaging-check.sh <build dir> <source dir> installed|desktop|deb|scripts <work folder>
# installed: `cmake --install` into a DESTDIR puts every part where it belongs; the installed
#            `bonkly --help` answers without a display; the installed command, run offscreen with
#            the recorded sensor and OpenAL's wave writer, counts slaps, writes their sound, finds
#            its resources from where it is installed and exits with status 0 on SIGTERM; with a
#            sensor this user may not read, its hint names the installed rules file to copy.
# desktop:   the desktop entry passes desktop-file-validate and names the command and icon installed;
#            its action "Try with a recorded sensor", run as the menu runs it, counts slaps.
# deb:       cpack makes the package with the right control fields; it holds exactly the files the
#            install puts down; lintian finds no error or warning; apt could install it here; dpkg
#            installs and purges it in private roots leaving nothing behind: it makes the group
#            bonkly, records that, and removes it; it refuses an administrator's group bonkly for
#            people before unpacking anything, and the purge keeps that group, one put in the place
#            of its own and a system group it found; the udev reload runs only where udev does;
#            removing gives the IIO attributes the rules gave the group back to root.
# scripts:   the preinst and postinst, run with stand-ins for the group tools, keep a system group
#            bonkly and refuse, with a clear message and a failure, one that is not a system group;
#            the postinst makes and records a missing one; the postrm purges only the recorded group.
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

# The group files of a system under the root $1, with root and users and, where given, the group
# line $2 and its gshadow line $3; and /var/lib, as every system has it.
seed_groups()
{
    mkdir -p "$1/etc" "$1/var/lib"
    { printf 'root:x:0:\nusers:x:100:\n' && [ -z "${2:-}" ] || echo "$2"; } >"$1/etc/group"
    { printf 'root:*::\nusers:*::\n' && [ -z "${3:-}" ] || echo "$3"; } >"$1/etc/gshadow"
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
    report=$(TMPDIR=$work/lintian-tmp lintian --fail-on error,warning "$deb" 2>&1) || status=$?
    printf '%s\n' "$report" | grep -v "running with root privileges" | sed 's/^/  lintian: /' || true
    ((status == 0)) || fail "lintian reports errors or warnings"
    log "lintian: no errors, no warnings"

    # apt would install it here: every dependency resolves (a simulation changes nothing).
    local plan
    plan=$(apt-get install -s -q "$deb" 2>&1) || { printf '%s\n' "$plan" >&2; fail "apt cannot install the package"; }
    grep -q "^Inst bonkly " <<<"$plan" || { printf '%s\n' "$plan" >&2; fail "apt would not install bonkly"; }
    log "apt would install it"

    # Installed and purged with dpkg in private roots (scripts run in place, udevadm faked). As
    # root, groupadd and groupdel work on a root's group files through DPKG_ROOT, else (they would
    # change ownership) stand-ins that edit them do.
    local dpkgroot=$work/dpkg admin inst
    mkdir -p "$dpkgroot/bin"
    printf '#!/bin/sh\necho "$*" >>"%s"\n' "$dpkgroot/udevadm.calls" >"$dpkgroot/bin/udevadm"
    chmod 755 "$dpkgroot/bin/udevadm"
    if (($(id -u) != 0)); then
        printf '#!/bin/sh\nwhile [ "$1" != --prefix ]; do shift; done\n%s\n' \
            'grep -q "^$3:" "$2/etc/group" || echo "$3:x:999:" >>"$2/etc/group"' >"$dpkgroot/bin/groupadd"
        printf '#!/bin/sh\nsed -i "/^$3:/d" "$2/etc/group"\n' >"$dpkgroot/bin/groupdel"
        chmod 755 "$dpkgroot/bin/groupadd" "$dpkgroot/bin/groupdel"
    fi
    # A new private root $dpkgroot/$1 for dpkg (its database in $admin, the system in $inst), with
    # the group files seed_groups makes from $2 and $3, which are kept in $dpkgroot/$1.
    new_root() {
        admin=$dpkgroot/$1/admin inst=$dpkgroot/$1/inst
        mkdir -p "$admin/updates" "$admin/info"
        touch "$admin/status"
        seed_groups "$inst" "${@:2}"
        cp "$inst/etc/group" "$inst/etc/gshadow" "$dpkgroot/$1/"
        (cd "$inst" && find . | sort) >"$dpkgroot/$1/files"
    }
    dpkg_in_root() {
        PATH=$dpkgroot/bin:$PATH dpkg --admindir="$admin" --instdir="$inst" --force-not-root \
            --force-script-chrootless --force-depends --log=/dev/null "$@" >"$dpkgroot/dpkg.log" 2>&1
    }
    privatedpkg() { dpkg_in_root "$@" || { cat "$dpkgroot/dpkg.log" >&2; fail "dpkg $*"; }; }
    local record_dir=var/lib/bonkly record=var/lib/bonkly/group-made
    # The record that the package made the group with gid $1: root's (where dpkg runs as root),
    # writable by no one else.
    expect_record() {
        [ "$(cat "$inst/$record" 2>/dev/null)" = "$1" ] || fail "no record of the gid $1 in $record"
        [ "$(stat -c '%a %U:%G' "$inst/$record_dir" "$inst/$record" | tr '\n' ' ')" = "755 $2 644 $2 " ] ||
            fail "the record and its folder: $(stat -c '%a %U:%G %n' "$inst/$record_dir" "$inst/$record")"
    }
    local owner=root:root
    (($(id -u) == 0)) || owner=$(id -un):$(id -gn)
    # The root $1 made by new_root, once bonkly is purged: dpkg knows nothing of it, and the files
    # are as they were (the group files as kept in $dpkgroot/$1), but for the backups groupadd and
    # groupdel leave.
    expect_purged() {
        [ -z "$(find "$admin/info" -name 'bonkly.*')" ] || fail "purging left dpkg's records of bonkly"
        local file
        for file in group gshadow; do
            cmp "$inst/etc/$file" "$dpkgroot/$1/$file" || fail "etc/$file after purging: $(cat "$inst/etc/$file")"
        done
        (cd "$inst" && find . ! -name group- ! -name gshadow- | sort) | diff "$dpkgroot/$1/files" - ||
            fail "purging left the root other than it was (> now there)"
    }

    new_root clean
    privatedpkg -i "$deb"
    [ -x "$inst/usr/bin/bonkly" ] || fail "dpkg did not install the command"
    local gid
    gid=$(sed -n 's/^bonkly:x:\([0-9]*\):.*/\1/p' "$inst/etc/group")
    [ -n "$gid" ] || fail "installing made no group bonkly: $(cat "$inst/etc/group")"
    ((gid < 1000)) || fail "the group bonkly has gid $gid, not a system one"
    expect_record "$gid" "$owner"
    privatedpkg -i "$deb" # again, as an upgrade does: the group is there already, made by the package
    [ "$(grep -c '^bonkly:' "$inst/etc/group")" = 1 ] || fail "installing again made a second group bonkly"
    expect_record "$gid" "$owner"
    # The packed binaries (stripped, their notes taken out) still run.
    env -i PATH=/usr/bin:/bin "$inst/usr/bin/bonkly" --help | grep -q "^Usage: bonkly " ||
        fail "the packed bonkly --help failed"
    privatedpkg --purge bonkly
    expect_purged clean
    log "installed and purged in a private root: the system group bonkly (gid $gid) made once, recorded" \
        "in /$record and removed with the record; nothing left"

    # An administrator's group bonkly for people, with a member: refused before anything is
    # unpacked, so that no rules hand it the sensor; the purge leaves it as it is.
    new_root people "bonkly:x:4242:alice" "bonkly:!::alice"
    ! dpkg_in_root -i "$deb" || fail "dpkg installed the package beside a group bonkly for people"
    grep -q "pre-installation script subprocess returned error exit status 1" "$dpkgroot/dpkg.log" &&
        grep -q "^bonkly: a group named bonkly exists already (gid 4242) and is not a system group" \
            "$dpkgroot/dpkg.log" && grep -q "^bonkly: then install bonkly again" "$dpkgroot/dpkg.log" ||
        { cat "$dpkgroot/dpkg.log" >&2; fail "the preinst did not refuse the group, saying why"; }
    [ ! -e "$inst/usr/lib/udev/rules.d/70-thwacko-sensors.rules" ] || fail "the refused package left its udev rules"
    (cd "$inst" && find . | sort) | diff "$dpkgroot/people/files" - || fail "the refused package left files"
    local state
    state=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Status}' bonkly 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = not-installed ] || fail "the refused package is $state"
    privatedpkg --purge bonkly
    expect_purged people
    log "a group bonkly for people (gid 4242, member alice): refused by the preinst, no rules on disk," \
        "kept with its member by the purge"

    # The package's group replaced while the package was removed (groupdel, then a group of the
    # administrator's own): the record names another gid, and the purge keeps the new group.
    new_root replaced
    privatedpkg -i "$deb"
    privatedpkg -r bonkly
    sed -i 's/^bonkly:.*/bonkly:x:4242:alice/' "$inst/etc/group"
    sed -i 's/^bonkly:.*/bonkly:!::alice/' "$inst/etc/gshadow"
    cp "$inst/etc/group" "$inst/etc/gshadow" "$dpkgroot/replaced/" # as they must stay
    privatedpkg --purge bonkly
    expect_purged replaced
    log "a group bonkly put in the place of the package's one: kept by the purge"

    # A system group bonkly there before: kept, and not recorded as the package's, so the purge
    # keeps it too.
    new_root found "bonkly:x:998:" "bonkly:!::"
    privatedpkg -i "$deb"
    [ ! -e "$inst/$record" ] || fail "installing recorded a group bonkly it found as its own"
    privatedpkg --purge bonkly
    expect_purged found
    log "a system group bonkly there before: kept by the install and by the purge"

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
    local bin=$work/bin sys=$work/sys controls=$build/packaging/generated/control
    mkdir -p "$bin"
    # Stand-ins: groupadd and groupdel note how they were called and add or take out the group
    # where --prefix says; getent answers from $sys/etc/group, as NSS would.
    cat >"$bin/groupadd" <<'STANDIN'
#!/bin/sh
echo "${0##*/} $*" >>"$GROUP_CALLS"
prefix=
while [ $# -gt 1 ]; do
    [ "$1" = --prefix ] && prefix=$2
    shift
done
if [ "${0##*/}" = groupadd ]; then
    echo "$1:x:998:" >>"${prefix:-$SYSTEM_ROOT}/etc/group"
else
    sed -i "/^$1:/d" "${prefix:-$SYSTEM_ROOT}/etc/group"
fi
STANDIN
    ln -s groupadd "$bin/groupdel"
    printf '#!/bin/sh
grep "^$2:" "$SYSTEM_ROOT/etc/group"
' >"$bin/getent"
    printf '#!/bin/sh
exit 0
' >"$bin/udevadm"
    chmod 755 "$bin/groupadd" "$bin/getent" "$bin/udevadm"

    # Without DPKG_ROOT, the scripts work on this system: they run in a mount namespace where
    # /var/lib is $sys's and /sys an empty folder, and are not tried where there is none.
    local here=yes
    unshare -rm true 2>/dev/null || here=no
    # Runs the maintainer script $2 with the arguments that follow, through DPKG_ROOT=$sys where
    # $1 is yes, else on this system; sets status, and the script's output is in $work/script.out.
    run_script() {
        local viaroot=$1 script=$controls/$2
        shift 2
        status=0
        if [ "$viaroot" = yes ]; then
            env DPKG_ROOT="$sys" SYSTEM_ROOT=/nonexistent GROUP_CALLS="$work/calls" PATH="$bin:$PATH" \
                sh "$script" "$@" >"$work/script.out" 2>&1 || status=$?
        else
            env -u DPKG_ROOT SYSTEM_ROOT="$sys" GROUP_CALLS="$work/calls" PATH="$bin:$PATH" unshare -rm \
                sh -c 'mount --bind "$SYSTEM_ROOT/var/lib" /var/lib && mount -t tmpfs none /sys && exec sh "$@"' \
                sh "$script" "$@" >"$work/script.out" 2>&1 || status=$?
        fi
    }
    # A system under $sys with the group line $1 (none where empty), and no calls noted yet.
    new_system() {
        rm -rf "$sys" "$work/calls"
        seed_groups "$sys" "$1"
        cp "$sys/etc/group" "$work/group.before"
    }
    # The group tools were called as $2 (not at all where empty); the case is $1.
    expect_calls() {
        [ "$(cat "$work/calls" 2>/dev/null)" = "$2" ] || fail "$1: $(cat "$work/calls" 2>/dev/null), not ${2:-no call}"
        [ -n "$2" ] || cmp -s "$sys/etc/group" "$work/group.before" || fail "$1: changed the group file"
    }
    local record=$sys/var/lib/bonkly/group-made

    # The group bonkly found at installing. name | bonkly's line before | login.defs, lines
    # joined by ',' | through DPKG_ROOT | accepted | how the postinst calls groupadd (empty: not at all)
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
    local name before defs viaroot accepted args script next
    while IFS='|' read -r name before defs viaroot accepted args; do
        [ -n "$name" ] || continue
        [ "$viaroot" = yes ] || [ "$here" = yes ] || { log "no mount namespace: not tried $name"; continue; }
        # login.defs is read from / without DPKG_ROOT: its SYS_GID range is Debian's default or the machine's.
        [ -z "$defs" ] || [ "$viaroot" = yes ] || fail "case $name: login.defs can be faked only through DPKG_ROOT"
        for script in "preinst install|install bonkly again" "postinst configure|run: dpkg --configure bonkly"; do
            next=${script#*|}
            script=${script%|*}
            new_system "$before"
            [ -z "$defs" ] || tr ',' '\n' <<<"$defs" >"$sys/etc/login.defs"
            run_script "$viaroot" $script
            if [ "$accepted" = yes ]; then
                ((status == 0)) || fail "$script, $name: failed ($status): $(cat "$work/script.out")"
                [ ! -s "$work/script.out" ] || fail "$script, $name: said $(cat "$work/script.out")"
            else
                ((status != 0)) || fail "$script, $name: took the group over"
                grep -q "is not a system group" "$work/script.out" && grep -qx "bonkly: then $next" "$work/script.out" ||
                    fail "$script, $name: no clear message: $(cat "$work/script.out")"
            fi
            if [ "$script" = "postinst configure" ] && [ -n "$args" ]; then
                expect_calls "$script, $name" "groupadd $args"
                [ "$(grep -c '^bonkly:' "$sys/etc/group")" = 1 ] || fail "$script, $name: no one group bonkly"
                [ "$(cat "$record" 2>/dev/null)" = 998 ] || fail "$script, $name: did not record the gid it made"
            else
                expect_calls "$script, $name" ""
                [ ! -e "$record" ] || fail "$script, $name: recorded a group it did not make"
            fi
        done
        log "preinst and postinst with $name: $([ "$accepted" = yes ] && echo accepted || echo "refused, saying why")"
    done <<<"$cases"

    # The group bonkly at purging. name | bonkly's line | the gid recorded (no record where empty,
    # an empty one where blank) | through DPKG_ROOT | removed
    cases="
made by the package|bonkly:x:998:alice|998|yes|yes
made by the package, on this system|bonkly:x:998:|998|no|yes
there before the package, or made by an older one|bonkly:x:998:||yes|no
for people, not the package's|bonkly:x:4242:alice||yes|no
put in the place of the package's|bonkly:x:4242:alice|998|yes|no
put in its place, on this system|bonkly:x:4242:|998|no|no
gone already|||yes|no
with an empty record|bonkly:x:998:| |yes|no"
    local made removed
    while IFS='|' read -r name before made viaroot removed; do
        [ -n "$name" ] || continue
        [ "$viaroot" = yes ] || [ "$here" = yes ] || { log "no mount namespace: not tried $name"; continue; }
        new_system "$before"
        if [ -n "$made" ]; then
            mkdir -p "${record%/*}"
            echo "${made# }" >"$record"
        fi
        run_script "$viaroot" postrm purge
        ((status == 0)) && [ ! -s "$work/script.out" ] ||
            fail "postrm purge, $name: status $status: $(cat "$work/script.out")"
        if [ "$removed" = yes ]; then
            expect_calls "postrm purge, $name" "groupdel $([ "$viaroot" = yes ] && echo "--prefix $sys ")bonkly"
            ! grep -q '^bonkly:' "$sys/etc/group" || fail "postrm purge, $name: the group stays"
        else
            expect_calls "postrm purge, $name" ""
        fi
        [ ! -e "${record%/*}" ] || fail "postrm purge, $name: left ${record%/*}"
        log "postrm purge, the group $name: $([ "$removed" = yes ] && echo removed || echo kept)"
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
