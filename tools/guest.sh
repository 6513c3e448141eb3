#!/usr/bin/env bash
# Runs a command inside a Debian kernel under qemu (software emulation), with
# real CAN links: vcan0, and can0 + can1, two emulated SJA1000 controllers
# (kvaser_pci) on one virtual CAN bus, so they hear and acknowledge each other.
#
#   tools/guest.sh [--file PATH]... [--smp N] [--mem MB] [--timeout S] -- COMMAND
#
# COMMAND runs as root in the guest's busybox sh, in the directory the script
# was started from. Every --file (an executable, a library or any file; a
# folder is taken whole) is copied to the same absolute path in the guest,
# ELF files with the shared libraries ldd finds for them, so paths compiled
# into test binaries stay valid. The guest also has busybox, iproute2's ip,
# can-utils, tc, setpriv, the Qt offscreen platform plugin and a font.
# The exit status is the command's; 124 when the guest does not finish in time.
#
# The kernel comes from Debian's linux-image-amd64 package (downloaded with
# apt into build/guest, not installed). The base image is cached by its
# inputs, so a second run only packs the files given.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build/guest"
smp=2
mem=3072
timeout=900
files=()
while [ $# -gt 0 ]; do
    case "$1" in
        --file) files+=("$2"); shift 2 ;;
        --smp) smp="$2"; shift 2 ;;
        --mem) mem="$2"; shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        --) shift; break ;;
        -*) echo "guest.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: guest.sh [--file PATH]... [--smp N] [--mem MB] [--timeout S] -- COMMAND" >&2
    exit 2
fi
command="$*"

# Kernel modules the guest loads, in this order (dependencies from modules.dep first).
# sch_tbf lets a test give a link the drain rate the emulated bus lacks.
modules=(can can-raw can-dev vcan sja1000 kvaser_pci sch_tbf)
# Host programs the guest gets, at their own paths.
programs=(/usr/sbin/ip /usr/sbin/tc /usr/bin/setpriv /usr/bin/candump /usr/bin/cansend /usr/bin/cangen
          /usr/bin/canbusload)
qt_plugin=/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqoffscreen.so
font_dir=/usr/share/fonts/truetype/dejavu
marker=KORVANE-GUEST-EXIT

mkdir -p "$work"

# ---- the kernel: the package linux-image-amd64 points at, unpacked once
kernel_package="$(apt-cache depends --no-recommends --no-suggests linux-image-amd64 2>/dev/null \
    | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
if [ -z "$kernel_package" ]; then
    echo "guest.sh: apt knows no linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
kernel_dir="$work/$kernel_package"
if [ ! -f "$kernel_dir/ready" ]; then
    rm -rf "$kernel_dir" && mkdir -p "$kernel_dir/deb"
    download() {
        (cd "$kernel_dir/deb" && apt-get download -q -o APT::Sandbox::User=root "$kernel_package" >/dev/null)
    }
    if ! download; then
        # Package lists older than the archive: refresh them once.
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        download
    fi
    dpkg-deb -x "$kernel_dir"/deb/*.deb "$kernel_dir/root"
    rm -rf "$kernel_dir/deb"
    release="$(ls "$kernel_dir/root/lib/modules")"
    depmod -b "$kernel_dir/root" "$release"
    echo "$release" > "$kernel_dir/ready"
fi
release="$(cat "$kernel_dir/ready")"
module_root="$kernel_dir/root/lib/modules/$release"
vmlinuz="$kernel_dir/root/boot/vmlinuz-$release"

# ---- helpers to fill a staging folder
# Copies one file to the same path below $1, resolving symbolic links.
stage_copy() {
    local stage="$1" path="$2"
    [ -e "$stage$path" ] && return 0
    mkdir -p "$stage$(dirname "$path")"
    cp -L "$path" "$stage$path"
}
# Copies a file and, when it is a dynamic ELF file, the libraries it needs.
stage_with_libraries() {
    local stage="$1" path="$2" lib
    stage_copy "$stage" "$path"
    if head -c 4 "$path" | grep -q 'ELF'; then
        for lib in $(ldd "$path" 2>/dev/null | grep -o '/[^ ]*' | sort -u); do
            stage_copy "$stage" "$lib"
        done
    fi
}
new_stage() {
    rm -rf "$1" && mkdir -p "$1"/usr/{bin,sbin,lib,lib64}
    # Debian's merged /usr, as on the host.
    ln -s usr/bin "$1/bin"; ln -s usr/sbin "$1/sbin"; ln -s usr/lib "$1/lib"; ln -s usr/lib64 "$1/lib64"
}
pack() {
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet) > "$2"
}
# Module file names in load order: every module after what it needs.
module_files() {
    local seen=" " m
    add_module() {
        local file="$1" dep
        case "$seen" in *" $file "*) return ;; esac
        for dep in $(awk -F': ' -v f="$file" '$1 == f {print $2}' "$module_root/modules.dep"); do
            add_module "$dep"
        done
        seen="$seen$file "
        echo "$file"
    }
    for m in "${modules[@]}"; do
        add_module "$(awk -F: -v n="$m.ko" '{k = $1; sub(/.*\//, "", k)} k == n {print $1; exit}' \
            "$module_root/modules.dep")"
    done
}

# ---- base image: busybox, modules, tools, Qt plugin, font, init
base_inputs="$(
    echo "$release ${modules[*]} $0"
    sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1
    for f in /bin/busybox "${programs[@]}" "$qt_plugin"; do stat -Lc '%n %s %Y' "$f"; done
)"
base_key="$(echo "$base_inputs" | sha256sum | cut -c1-16)"
base_cpio="$work/base-$base_key.cpio"
if [ ! -f "$base_cpio" ]; then
    stage="$work/stage-base"
    new_stage "$stage"
    mkdir -p "$stage"/{proc,sys,dev,tmp,run,etc,korvane/modules}
    cp /bin/busybox "$stage/usr/lib/busybox"
    # Busybox applets, except names the real tools below take.
    for applet in sh ash mount umount insmod poweroff reboot cat echo sleep mkdir rm ls grep sed awk \
                  cut wc head tail tr sort uniq env id timeout kill ps printf test true false date dmesg \
                  hostname seq expr chmod cp mv ln basename dirname stat sync tee xargs find uname; do
        ln -s ../lib/busybox "$stage/usr/bin/$applet"
    done
    for p in "${programs[@]}" "$qt_plugin"; do
        stage_with_libraries "$stage" "$p"
    done
    mkdir -p "$stage$font_dir" && cp "$font_dir"/DejaVuSans.ttf "$stage$font_dir/"
    [ -d /etc/fonts ] && cp -rL /etc/fonts "$stage/etc/"
    echo "root:x:0:0:root:/tmp:/bin/sh" > "$stage/etc/passwd"
    echo "nobody:x:65534:65534:nobody:/tmp:/bin/sh" >> "$stage/etc/passwd"
    printf 'root:x:0:\nnogroup:x:65534:\n' > "$stage/etc/group"
    order=""
    for f in $(module_files); do
        cp "$module_root/$f" "$stage/korvane/modules/"
        order="$order $(basename "$f")"
    done
    cat > "$stage/init" <<EOF
#!/bin/sh
# Guest start-up: load the CAN modules, make vcan0, run /korvane/run.sh, report.
export PATH=/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# /tmp stays the initramfs's own (a tmpfs already): a mount over it would
# hide the files of a run whose folder lies under /tmp.
chmod 1777 /tmp
mkdir -p /tmp/runtime && chmod 700 /tmp/runtime
for m in$order; do
    insmod /korvane/modules/\$m || echo "guest: cannot load \$m"
done
/usr/sbin/ip link add dev vcan0 type vcan && /usr/sbin/ip link set vcan0 up
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime XDG_CACHE_HOME=/tmp/cache QT_QPA_PLATFORM=offscreen
echo "guest: kernel \$(uname -r), \$(grep -c ^processor /proc/cpuinfo) CPUs"
cd "\$(cat /korvane/cwd)" 2>/dev/null || cd /
sh /korvane/run.sh
echo "$marker \$?"
sync
poweroff -f
EOF
    chmod +x "$stage/init"
    pack "$stage" "$base_cpio.part" && mv "$base_cpio.part" "$base_cpio"
    rm -rf "$stage"
    # Older base images are of no further use.
    find "$work" -maxdepth 1 -name 'base-*.cpio' ! -name "base-$base_key.cpio" -delete
fi

# ---- the files of this run and the command
payload="$work/stage-payload"
new_stage "$payload"
mkdir -p "$payload/korvane"
for f in "${files[@]}"; do
    f="$(readlink -f "$f")"
    if [ -d "$f" ]; then
        while IFS= read -r -d '' g; do stage_with_libraries "$payload" "$g"; done \
            < <(find "$f" -type f -print0)
    else
        stage_with_libraries "$payload" "$f"
    fi
done
printf '%s\n' "$command" > "$payload/korvane/run.sh"
pwd > "$payload/korvane/cwd"
# The base image already has the merged-/usr links.
rm "$payload"/{bin,sbin,lib,lib64}
pack "$payload" "$work/payload.cpio"
rm -rf "$payload"
cat "$base_cpio" "$work/payload.cpio" > "$work/initrd.cpio"

# ---- boot
log="$work/console.log"
rc=0
timeout --foreground -k 10 "$timeout" \
    qemu-system-x86_64 -accel tcg -cpu max -smp "$smp" -m "$mem" \
        -kernel "$vmlinuz" -initrd "$work/initrd.cpio" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1" \
        -object can-bus,id=canbus0 \
        -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 \
        -nic none -no-reboot -display none -monitor none -serial stdio \
        </dev/null 2>&1 | tee "$log" || rc=$?
status="$(tr -d '\r' < "$log" | awk -v m="$marker" '$1 == m {print $2}' | tail -1)"
if [ -z "$status" ]; then
    if [ "$rc" -eq 124 ]; then
        echo "guest.sh: the guest did not finish within ${timeout} s" >&2
        exit 124
    fi
    echo "guest.sh: the guest ended without reporting an exit status (qemu status $rc)" >&2
    exit 1
fi
exit "$status"
