# The group bonkly in the system dpkg installs into: $DPKG_ROOT where that is set (groupadd and
# groupdel reach it through --prefix), else this one. Shared by the maintainer scripts, into which
# the build puts it.

# The record that this package made the group: the gid it was given. Purging removes that group
# and no other: a group bonkly that was there before is an administrator's, or made by hand.
group_record=$DPKG_ROOT/var/lib/bonkly/group-made

# The line of the group bonkly, if any: in $DPKG_ROOT's group file (this machine's name service
# does not describe that system), else as this system finds it.
group_line()
{
    if [ -n "$DPKG_ROOT" ]; then
        grep -m 1 '^bonkly:' "$DPKG_ROOT/etc/group" 2>/dev/null || true
    else
        getent group bonkly || true
    fi
}

# Its gid; empty where there is no such group.
group_gid()
{
    group_line | cut -d: -f3
}
