# A number from login.defs ($1), else the default ($2).
login_def()
{
    value=$(sed -n "s/^[[:space:]]*$1[[:space:]]\{1,\}\([0-9]\{1,\}\)[[:space:]]*\$/\1/p" \
        "$DPKG_ROOT/etc/login.defs" 2>/dev/null | tail -n 1)
    echo "${value:-$2}"
}

# Fails, saying why and what to do then ($1), where a group bonkly exists that is not a system
# group: one made for people, not for this package, whose members the sensor rules would give the
# buffer's set-up without anyone asking for it.
refuse_group_for_people()
{
    gid=$(group_gid)
    [ -n "$gid" ] || return 0
    min=$(login_def SYS_GID_MIN 100)
    max=$(login_def SYS_GID_MAX 999)
    case $gid in
    *[!0-9]*) ;;
    *) if [ "$gid" -ge "$min" ] && [ "$gid" -le "$max" ]; then return 0; fi ;;
    esac
    cat >&2 <<MESSAGE
bonkly: a group named bonkly exists already (gid $gid) and is not a system group (gid $min-$max).
bonkly: its members would be allowed to set up the motion sensor, so it is not taken over.
bonkly: rename it (groupmod --new-name OTHER bonkly) or remove it (groupdel bonkly),
bonkly: then $1
MESSAGE
    exit 1
}
