#!/usr/bin/env python3
"""Whole-program benchmark of zubunpack and zubrepack, side by side with GNU tar
and with cat (the copy limit), on archive sets that our own generator makes.

    bench.py BUILD_DIR [--small] [--reps N] [--floors SIZES] [--carry-over SIZE] [--without-million] [--large-members]

Commands of a pair run in turn (A B A B ...), after one warm-up each, each
after a sync so that no run pays for the writing back of the one before; the
table gives medians, ratios and the peak resident size of every run. A ratio
is the median of the ratios round by round: the two runs of one round met
the same state of the machine, whose speed drifts over minutes. Beside the
jobs against their floors the table gives the MiB each run read from the
disk (median): a run that found its files in memory read none, and a ratio
between runs of which one read from the disk is the page cache's.
"""
import argparse
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
# The threads the repack reads its members on beside its job (the member
# queue's readers): the floor is also run reading on as many.
REPACK_READERS = 3

MEASURE = None  # the launcher that reports time and peak size


def run_once(cmd, cwd, stdout_path=None, pty_out=False):
    """Runs cmd (a list, or a string for the shell); returns (seconds, peak KiB,
    blocks of 512 bytes read from the disk)."""
    if isinstance(cmd, str):
        cmd = ['sh', '-c', cmd]
    out = subprocess.DEVNULL
    reader = None
    master = slave = None
    if stdout_path:
        out = open(stdout_path, 'wb')
    elif pty_out:
        master, slave = pty.openpty()
        out = slave
        # Keep draining the terminal so that the program never waits on it.
        reader = threading.Thread(target=_drain, args=(master,), daemon=True)
        reader.start()
    # The panel is drawn only on a terminal of a kind known to take it,
    # whatever TERM the benchmark itself runs under.
    env = dict(os.environ, TERM='xterm') if pty_out else None
    with tempfile.NamedTemporaryFile('r', suffix='.measure') as report:
        proc = subprocess.run([MEASURE, report.name] + cmd, cwd=cwd, stdout=out, stderr=subprocess.PIPE, env=env)
        figures = report.read().split()
    if stdout_path:
        out.close()
    if pty_out:
        os.close(slave)
        reader.join(timeout=5)
        os.close(master)
    if proc.returncode != 0 or len(figures) != 3:
        sys.exit(f'bench: {cmd} failed with status {proc.returncode}: {proc.stderr.decode(errors="replace")}')
    return float(figures[0]), int(figures[1]), int(figures[2])


def _drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


class Runs:
    """The timed runs of one command, round by round."""

    def __init__(self, runs):
        self.seconds = [s for s, _, _ in runs]
        self.median = statistics.median(self.seconds)
        self.peak = max(p for _, p, _ in runs)
        self.disk_mib = statistics.median(b for _, _, b in runs) * 512 / MIB

    def ratio_to(self, other, scale=1.0):
        """Median over the rounds of this run's time over other's (times scale)."""
        return statistics.median(a / b * scale for a, b in zip(self.seconds, other.seconds))


# Where the system hands memory it holds free back to the machine that hosts
# it (a virtual machine's free page reporting), the count of KiB handed back.
REPORTED = '/sys/module/page_reporting/parameters/reported_kib'
REPORTING_DELAY = '/sys/module/page_reporting/parameters/page_reporting_delay_ms'


def read_number(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def settle_free_memory():
    """Waits until the system has handed back to the host every page it holds
    free. Memory handed back costs a trip to the host at its first touch (at
    a million members a repack's new blobs, 2 GB, took 1.8 s longer when
    written ten seconds after a sync than right after it): which run met
    pages freed a moment before and which met pages handed back decided more
    than either program. Each run meets free memory all handed back."""
    delay = read_number(REPORTING_DELAY)
    if delay is None or read_number(REPORTED) is None:
        return
    last, still = read_number(REPORTED), 0.0
    # Others on the machine may free memory all along: never more than a minute.
    give_up = time.monotonic() + 60
    while still < delay / 1000 + 0.5 and time.monotonic() < give_up:
        time.sleep(0.25)
        now = read_number(REPORTED)
        still = still + 0.25 if now == last else 0.0
        last = now


def alternate(commands, reps, settle=False):
    """commands: name -> (setup, run). One warm-up each, then reps rounds in
    turn; settle: each run after settle_free_memory()."""
    results = {name: [] for name in commands}
    for round_ in range(reps + 1):
        for name, (setup, run) in commands.items():
            setup()
            # The previous run's files reach the disk now, not during this one.
            os.sync()
            if settle:
                settle_free_memory()
            figures = run()
            if round_ > 0:
                results[name].append(figures)
    return {name: Runs(r) for name, r in results.items()}


def remove(*paths):
    folders = [p for p in paths if os.path.isdir(p) and not os.path.islink(p)]
    # rm takes a fifth less time than shutil.rmtree over many files, and
    # removing them is most of a round of a million members.
    if folders:
        subprocess.run(['rm', '-rf', '--', *folders], check=True)
    for p in paths:
        if p not in folders and os.path.lexists(p):
            os.remove(p)


class Bench:
    def __init__(self, build, scratch, reps):
        self.build = build
        self.scratch = scratch
        self.reps = reps
        self.rows = []
        self.failures = []
        # Each run against a floor after settle_free_memory(): set for the
        # sets whose new files are gigabytes.
        self.settle = False

    def tool(self, name):
        return os.path.join(self.build, name)

    def make_set(self, name, texts, shapes, size, fixed=False):
        d = os.path.join(self.scratch, name)
        remove(d)
        cmd = [self.tool('zubgen'), d, '--texts', str(texts), '--shapes', str(shapes), '--size', str(size)]
        if fixed:
            cmd.append('--fixed')
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        return d

    def loose(self, d):
        return [os.path.join(d, p) for p in ('txt', 'shp', 'txtlist.txt', 'shplist.txt')]

    def unpacked(self, d):
        run_once([self.tool('zubunpack')], d)

    def row(self, case, name, seconds, peak_kib, ratio=None, target=None, met=None, disk_mib=None):
        self.rows.append((case, name, seconds, peak_kib, ratio, target, met, disk_mib))
        # Each row also as it comes, so that a long run cut short keeps what it measured.
        print(self.format_row(self.rows[-1]), file=sys.stderr, flush=True)
        if met is False:
            self.failures.append(f'{case}: {name}')

    def pair(self, case, mine, theirs, limit, reps=None):
        """mine and theirs: (name, setup, run). Records both and the ratio."""
        got = alternate({mine[0]: mine[1:], theirs[0]: theirs[1:]}, reps or self.reps)
        m, t = got[mine[0]], got[theirs[0]]
        ratio = m.ratio_to(t)
        self.row(case, theirs[0], t.median, t.peak)
        self.row(case, mine[0], m.median, m.peak, ratio, f'<= {limit:.2f}', ratio <= limit)
        return got

    def durable_pair(self, case, mine, plain, flushed, limit, reps=None):
        """A tool that flushes what it writes (both do) against a command
        without a flush (its ratio shown, no target) and the same command
        followed by a flush of its output (the target): the price of the flush
        shows beside."""
        got = alternate({mine[0]: mine[1:], plain[0]: plain[1:], flushed[0]: flushed[1:]}, reps or self.reps)
        m = got[mine[0]]
        self.row(case, plain[0], got[plain[0]].median, got[plain[0]].peak)
        self.row(case, flushed[0], got[flushed[0]].median, got[flushed[0]].peak)
        self.row(case, f'{mine[0]} (to {plain[0]}, no flush)', None, None, m.ratio_to(got[plain[0]]))
        ratio = m.ratio_to(got[flushed[0]])
        self.row(case, mine[0], m.median, m.peak, ratio, f'<= {limit:.2f}', ratio <= limit)
        return got

    # ---- 1. Many small members against tar ---------------------------------------
    def small_members(self, count):
        d = self.make_set('small', count // 2, count - count // 2, 2048)
        self.unpacked(d)
        tarball = os.path.join(self.scratch, 'small.tar')
        subprocess.run(['tar', '-cf', tarball, 'txt', 'shp', 'txtlist.txt', 'shplist.txt'], cwd=d, check=True)
        clean = lambda: remove(*self.loose(d))
        case = f'{count:,} small members'
        largest = max(os.path.getsize(os.path.join(d, f, n)) for f in ('txt', 'shp') for n in os.listdir(os.path.join(d, f)))
        # The unpack makes its files durable before "Done!" with one flush of
        # the file system (syncfs): held against tar followed by the same.
        got = self.durable_pair(f'{case}: unpack',
                                ('zubunpack', clean, lambda: run_once([self.tool('zubunpack')], d)),
                                ('tar -xf', clean, lambda: run_once(['tar', '-xf', tarball], d)),
                                ('tar -xf, then sync -f', clean, lambda: run_once(f'tar -xf {tarball} && sync -f .', d)),
                                0.8)
        # A second unpack over its own unchanged files compares each with
        # what it would write (and keeps any that differ): its cost, shown
        # beside a fresh unpack, with no target.
        again = alternate({
            'fresh': (clean, lambda: run_once([self.tool('zubunpack')], d)),
            'again': (lambda: None, lambda: run_once([self.tool('zubunpack')], d)),
        }, self.reps)
        self.row(f'{case}: second unpack', 'zubunpack into a fresh folder', again['fresh'].median, again['fresh'].peak)
        self.row(f'{case}: second unpack', 'zubunpack again over its unchanged files', again['again'].median,
                 again['again'].peak, again['again'].ratio_to(again['fresh']))
        out = os.path.join(self.scratch, 'out.tar')
        tar = f'tar -cf {out} txt shp txtlist.txt shplist.txt'
        got.update(self.durable_pair(f'{case}: repack',
                                     ('zubrepack', lambda: None, lambda: run_once([self.tool('zubrepack')], d)),
                                     ('tar -cf', lambda: remove(out), lambda: run_once(tar, d)),
                                     ('tar -cf, then sync FILE', lambda: remove(out),
                                      lambda: run_once(f'{tar} && sync {out}', d)),
                                     0.8))
        remove(tarball, out)
        self.peak_memory(got, largest, f'{largest / 1024:.1f} KiB')
        self.kept_set(d, case)
        return d

    # ---- Against the floor: the system calls a job cannot avoid ----------------
    def floor_copy(self, d):
        """A copy of the set in d for the floor, which works on a set of its
        own, so that each tool meets the set as it left it (a repack that
        finds another program's set reads it whole)."""
        bare_dir = d + '-floor'
        remove(bare_dir)
        shutil.copytree(d, bare_dir, symlinks=True)
        return bare_dir

    def beside_floor(self, d, bare_dir, reps, unpack_others=None, repack_others=None):
        """Each job in d and its floor in bare_dir in turn, with the other
        commands given for each (name -> (setup, run)): the unpacks, with
        their others in the same rounds, then, both sets unpacked, the
        repacks. The repack's others run in rounds of their own with the
        repack (its runs there are 'zubrepack beside the others'): a run
        finds a set's loose files in memory as far as the runs since its last
        have left them there, and in rounds of three the floor came after the
        repack and tar, which both read the repack's own set, so that at a
        million members (sets of some 14 GB in 23 GB of memory) the floor read
        part of its set from the disk. The floor and the repack meet their
        sets in the same state only when each follows the other."""
        floor = self.tool('floor')
        got = alternate({
            'zubunpack': (lambda: remove(*self.loose(d)), lambda: run_once([self.tool('zubunpack')], d)),
            'floor unpack': (lambda: remove(*self.loose(bare_dir)), lambda: run_once([floor, 'unpack', bare_dir], d)),
            **(unpack_others or {}),
        }, reps, self.settle)
        # Each repack reads the files its own unpack made, as a modder's
        # does and as the floor's does: the last run of the rounds above was
        # tar's, whose files (made in the order of their folder's listing,
        # not of the list) a second unpack would leave as they are.
        remove(*self.loose(d), *self.loose(bare_dir))
        self.unpacked(d)
        run_once([floor, 'unpack', bare_dir], d)
        repack = (lambda: None, lambda: run_once([self.tool('zubrepack')], d))
        got.update(alternate({
            'zubrepack': repack,
            'floor repack': (lambda: None, lambda: run_once([floor, 'repack', bare_dir], d)),
            'floor repack, as widely': (lambda: None,
                                        lambda: run_once([floor, 'repack', bare_dir, str(REPACK_READERS)], d)),
        }, reps, self.settle))
        if repack_others:
            got.update(alternate({'zubrepack beside the others': repack, **repack_others}, reps, self.settle))
        return got

    def repack_over_same_files(self, case, d, bare_dir, reps):
        """The repack in d against the floor reading d's own loose files and
        writing its new archive files into bare_dir's DATA (the same file
        system: its writes, flushes, renames and folder flush cost the same),
        leaving d's set as the repack made it. The two-thread floor over its
        own copy (the target's row) reads files written later than the
        tool's and, at a million members, meets a page cache that holds
        neither set whole: which of the two read from the disk decides more
        than either program. Here both read the same files in the same state,
        and the copy's loose files, read by neither, are let go so that they
        take no memory from them (the floor's unpack makes them again)."""
        floor = self.tool('floor')
        remove(*self.loose(bare_dir))
        same = alternate({
            'zubrepack': (lambda: None, lambda: run_once([self.tool('zubrepack')], d)),
            'floor repack here': (lambda: None,
                                  lambda: run_once([floor, 'repack', d, '2', os.path.join(bare_dir, 'DATA')], d)),
        }, reps, self.settle)
        tool, here = same['zubrepack'], same['floor repack here']
        self.row(f'{case}: repack', "floor repack over the tool's own files, its archive beside", here.median,
                 here.peak, disk_mib=here.disk_mib)
        self.row(f'{case}: repack', 'zubrepack, to the floor over the same files', tool.median, tool.peak,
                 tool.ratio_to(here), disk_mib=tool.disk_mib)

    def second_unpack_to_floor(self, case, d, bare_dir, reps):
        """A second unpack in d over the files it left, against the floor that
        reads and compares each in bare_dir, and the same floor over d's own
        files: reading a file costs what the state of its pages in the cache
        makes it cost (a file read back after the system let some of its
        pages go reads slower than one just written), and the floor's copy
        is younger than the tool's files, so the row over the same files
        shows what the tool itself adds."""
        floor = self.tool('floor')
        again = alternate({
            'zubunpack again': (lambda: None, lambda: run_once([self.tool('zubunpack')], d)),
            'floor compare': (lambda: None, lambda: run_once([floor, 'compare', bare_dir], d)),
            'floor compare here': (lambda: None, lambda: run_once([floor, 'compare', d], d)),
        }, reps, self.settle)
        ratio = again['zubunpack again'].ratio_to(again['floor compare'])
        self.row(f'{case}: second unpack', 'floor compare (reads and compares each file)', again['floor compare'].median,
                 again['floor compare'].peak, disk_mib=again['floor compare'].disk_mib)
        self.row(f'{case}: second unpack', 'zubunpack again over its unchanged files, to the floor',
                 again['zubunpack again'].median, again['zubunpack again'].peak, ratio, '<= 1.15', ratio <= 1.15,
                 again['zubunpack again'].disk_mib)
        here = again['floor compare here']
        self.row(f'{case}: second unpack', "floor compare over the tool's own files", here.median, here.peak,
                 here.ratio_to(again['floor compare']), disk_mib=here.disk_mib)
        self.row(f'{case}: second unpack', 'zubunpack again, to the floor over the same files', None, None,
                 again['zubunpack again'].ratio_to(here))

    def floors(self, count, targets, reps=None):
        """Each job against bench/floor.cpp, which makes only the calls its job
        cannot avoid, on the same two threads, and against tar with a flush.
        targets: (unpack to tar, repack to tar) for this size."""
        reps = reps or self.reps
        self.settle = count >= 1000000
        d = self.make_set(f'floor{count}', count // 2, count - count // 2, 2048)
        self.unpacked(d)
        bare_dir = self.floor_copy(d)
        tarball = os.path.join(self.scratch, f'floor{count}.tar')
        subprocess.run(['tar', '-cf', tarball, 'txt', 'shp', 'txtlist.txt', 'shplist.txt'], cwd=d, check=True)
        floor = self.tool('floor')
        case = f'{count:,} members, against the floor'
        out = os.path.join(self.scratch, 'floor-out.tar')
        tar = f'tar -cf {out} txt shp txtlist.txt shplist.txt'
        got = self.beside_floor(d, bare_dir, reps, unpack_others={
            'tar -xf, then sync -f': (lambda: remove(*self.loose(d)),
                                      lambda: run_once(f'tar -xf {tarball} && sync -f .', d)),
        }, repack_others={
            'tar -cf, then sync FILE': (lambda: remove(out), lambda: run_once(f'{tar} && sync {out}', d)),
        })
        for job, flushed, limit, floor_limit in (('unpack', 'tar -xf, then sync -f', targets[0], 1.30),
                                                 ('repack', 'tar -cf, then sync FILE', targets[1], 1.15)):
            tool, bare = got[f'zub{job}'], got[f'floor {job}']
            self.row(f'{case}: {job}', f'floor {job}', bare.median, bare.peak, disk_mib=bare.disk_mib)
            self.row(f'{case}: {job}', flushed, got[flushed].median, got[flushed].peak,
                     disk_mib=got[flushed].disk_mib)
            to_floor = tool.ratio_to(bare)
            self.row(f'{case}: {job}', f'zub{job} to the floor', tool.median, tool.peak, to_floor,
                     f'<= {floor_limit:.2f}', to_floor <= floor_limit, tool.disk_mib)
            beside = got.get(f'zub{job} beside the others', tool)
            to_tar = beside.ratio_to(got[flushed])
            self.row(f'{case}: {job}', f'zub{job} to {flushed}', None, None, to_tar, f'<= {limit:.2f}', to_tar <= limit)
            # The floor to tar through the tool, the two of them having met in no round.
            self.row(f'{case}: {job}', f'floor {job} to {flushed}', None, None,
                     bare.ratio_to(tool) * beside.ratio_to(got[flushed]))
        # The floor reading on as many threads as the repack's readers: the
        # two-thread floor is the target's, and a repack that reads on more
        # threads gains on it by threads alone.
        wide, tool = got['floor repack, as widely'], got['zubrepack']
        self.row(f'{case}: repack', f'floor repack on {REPACK_READERS} threads, as many as the repack reads on',
                 wide.median, wide.peak, disk_mib=wide.disk_mib)
        self.row(f'{case}: repack', f'zubrepack to the floor on {REPACK_READERS} threads', None, None,
                 tool.ratio_to(wide))
        self.repack_over_same_files(case, d, bare_dir, reps)
        # A second unpack over the files it left: its floor reads and
        # compares each (both sets are as their last repack made them).
        self.unpacked(d)
        run_once([floor, 'unpack', bare_dir], d)
        self.second_unpack_to_floor(case, d, bare_dir, reps)
        remove(tarball, out, d, bare_dir)
        self.settle = False

    # ---- A game update: the base noted, a mod carried over ---------------------
    def carry_over(self, count, reps=None):
        """(a) A first unpack that notes the game's own members (the base)
        against the same unpack where the base is there already and current,
        which it reads and leaves; (b) an unpack over a game update that
        carries a mod over (1 % of the members changed by the modder, 1 %
        changed, 1 % removed and 1 % added by the update) against a second
        unpack over unchanged files; (c) the peak memory of both."""
        reps = reps or self.reps
        texts, shapes = count // 2, count - count // 2
        base = os.path.join(self.scratch, 'carry-base')
        first = self.make_set('carry-first', texts, shapes, 2048)
        self.unpacked(first)
        record = os.path.join(first, 'zub-base.txt')
        kept = record + '.kept'
        shutil.copyfile(record, kept)
        def without_base():
            remove(*self.loose(first))
            shutil.copyfile(kept, record)
        got = alternate({
            'noted': (lambda: remove(*self.loose(first), record), lambda: run_once([self.tool('zubunpack')], first)),
            'known': (without_base, lambda: run_once([self.tool('zubunpack')], first)),
        }, reps)
        case = f'{count:,} members: the base noted'
        ratio = got['noted'].ratio_to(got['known'])
        self.row(case, 'zubunpack, a first unpack with the base there and current (read, not written)',
                 got['known'].median, got['known'].peak)
        self.row(case, 'zubunpack, a first unpack that notes the base', got['noted'].median, got['noted'].peak,
                 ratio, '<= 1.03', ratio <= 1.03)
        noted_peak = got['noted'].peak
        remove(first)

        # The modder's round before the update: every hundredth loose file
        # edited; then the update, made over the same set.
        mod = self.make_set('carry-mod', texts, shapes, 2048)
        self.unpacked(mod)
        for folder in ('txt', 'shp'):
            names = sorted(os.listdir(os.path.join(mod, folder)))
            for name in names[::100]:
                with open(os.path.join(mod, folder, name), 'ab') as f:
                    f.write(b' (the modder\'s edit)')
        subprocess.run([self.tool('zubgen'), mod, '--texts', str(texts), '--shapes', str(shapes), '--size', '2048',
                        '--update', '1', '--update-share', '1'], check=True, stdout=subprocess.DEVNULL)
        remove(base)
        subprocess.run(['cp', '-a', mod, base], check=True)
        again = self.make_set('carry-again', texts, shapes, 2048)
        self.unpacked(again)
        self.unpacked(again)
        def fresh_update():
            remove(mod)
            subprocess.run(['cp', '-a', base, mod], check=True)
        got = alternate({
            'carried': (fresh_update, lambda: run_once([self.tool('zubunpack')], mod)),
            'again': (lambda: None, lambda: run_once([self.tool('zubunpack')], again)),
        }, reps)
        case = f'{count:,} members: a mod carried over'
        ratio = got['carried'].ratio_to(got['again'])
        self.row(case, 'zubunpack again over its unchanged files', got['again'].median, got['again'].peak)
        self.row(case, 'zubunpack over an update (1 % changed by each side)', got['carried'].median,
                 got['carried'].peak, ratio, '<= 1.30', ratio <= 1.3)
        # Bounded as any unpack's: the largest member and 16 MiB, beside some
        # 250 bytes a member for the base read, the update's entries and the
        # plan's lookups of three versions of each name.
        limit = 2 * 2048 + 16 * MIB + 256 * count
        for name, peak_kib in (('a first unpack that notes the base', noted_peak),
                               ('over an update', got['carried'].peak)):
            self.row('peak memory', f'zubunpack, {name} ({count:,} members)', None, peak_kib,
                     peak_kib * 1024 / limit, f'<= {limit / MIB:.1f} MiB', peak_kib * 1024 <= limit)
        remove(mod, base, again)

    # ---- The fixed cost of a run: a set of one member -------------------------
    def fixed_cost(self):
        d = self.make_set('one', 1, 0, 2048)
        self.unpacked(d)
        self.unpacked(d)
        bare_dir = self.floor_copy(d)
        # The same repack with the C library loaded at start, as the
        # programs were linked before they took it in, in the same rounds.
        shared = {'zubrepack, C library shared': (lambda: None,
                                                  lambda: run_once([self.tool('zubrepack-shared-libc')], d)),
                  'bare start': (lambda: None, lambda: run_once([self.tool('bare_start')], d))}
        got = self.beside_floor(d, bare_dir, 5 * self.reps, repack_others=shared)  # runs of some milliseconds
        case = 'a set of 1 member (the fixed cost)'
        for job in ('unpack', 'repack'):
            tool, bare = got[f'zub{job}'], got[f'floor {job}']
            extra_ms = statistics.median(a - b for a, b in zip(tool.seconds, bare.seconds)) * 1000
            self.row(case, f'floor {job}', bare.median, bare.peak)
            self.row(case, f'zub{job}: {extra_ms:.1f} ms more than the floor',
                     tool.median, tool.peak, None, '<= 5 ms more', extra_ms <= 5)
        # What a repack of one member costs beyond starting a program linked
        # as it is: its reads, its writes and the commit's flushes.
        start, beside = got['bare start'], got['zubrepack beside the others']
        extra_ms = statistics.median(a - b for a, b in zip(beside.seconds, start.seconds)) * 1000
        self.row(case, 'a bare start of a program linked as the tools', start.median, start.peak)
        self.row(case, f'zubrepack: {extra_ms:.1f} ms more than a bare start', beside.median,
                 beside.peak, None, '<= 3 ms more', extra_ms <= 3)
        static, loaded = beside, got['zubrepack, C library shared']
        saved_ms = statistics.median(b - a for a, b in zip(static.seconds, loaded.seconds)) * 1000
        ratio = static.ratio_to(loaded)
        self.row(case, 'zubrepack with the C library loaded at start (as linked before)', loaded.median, loaded.peak)
        self.row(case, f'zubrepack linked statically: {saved_ms:.1f} ms less', static.median, static.peak,
                 ratio, '<= 1.00', ratio <= 1.0)
        remove(d, bare_dir)

    # ---- The game's own set: kept by the first repack, put back by zubrestore ----
    def kept_set(self, d, case):
        kept = os.path.join(d, 'zub-original')
        record = os.path.join(d, 'zub-set.txt')
        repack = lambda: run_once([self.tool('zubrepack')], d)
        # Each "first" run finds no kept set and no record of the tools'
        # (as in a folder unpacked by an earlier version) and keeps one
        # (second names on this file system); each "later" run finds the set
        # as the last one wrote it.
        got = alternate({'first': (lambda: remove(kept, record), repack), 'later': (lambda: None, repack)}, self.reps)
        ratio = got['first'].ratio_to(got['later'])
        self.row(f'{case}: first repack', 'zubrepack, a later repack', got['later'].median, got['later'].peak)
        self.row(f'{case}: first repack', 'zubrepack, the first (keeps the set)', got['first'].median,
                 got['first'].peak, ratio, '<= 1.05', ratio <= 1.05)
        got = alternate({'repack': (lambda: None, repack),
                         'restore': (lambda: None, lambda: run_once([self.tool('zubrestore')], d))}, self.reps)
        self.row(f'{case}: restore', 'zubrepack', got['repack'].median, got['repack'].peak)
        self.row(f'{case}: restore', 'zubrestore (copies the kept set back)', got['restore'].median,
                 got['restore'].peak, got['restore'].ratio_to(got['repack']))

    # ---- 2. Large members against the copy limit -----------------------------------
    def large_members(self, count, size):
        d = self.make_set('large', count // 2, count - count // 2, size, fixed=True)
        out = os.path.join(self.scratch, 'copy.bin')
        clean = lambda: remove(*self.loose(d), out)
        case = f'{count} members of {size // MIB} MiB'
        # A run here takes a fifth of a second, and one in a few meets a
        # phase in which every fresh page of memory costs several times its
        # usual time (a virtual machine whose host takes back free memory);
        # three times the rounds leave the median less at the mercy of how
        # many such phases one series happens to meet.
        reps = 3 * self.reps
        cat = f'cat DATA/txt.zub DATA/shp.zub > {out}'
        got = self.durable_pair(f'{case}: unpack',
                                ('zubunpack', clean, lambda: run_once([self.tool('zubunpack')], d)),
                                ('cat blobs', clean, lambda: run_once(cat, d)),
                                ('cat blobs, then sync -f', clean, lambda: run_once(f'{cat} && sync -f .', d)),
                                1.1, reps)
        self.unpacked(d)
        tar = f'tar -cf {out} txt shp txtlist.txt shplist.txt'
        members = f'cat txt/* shp/* > {out}'
        # Each copy is written over the last one, as each repack writes its
        # blobs over the last ones: on a file system mounted with discard
        # the blocks a run frees are given back to the disk in its own flush,
        # which a copy into a fresh file would leave to the setup.
        got.update(self.durable_pair(f'{case}: repack',
                                     ('zubrepack', lambda: remove(out), lambda: run_once([self.tool('zubrepack')], d)),
                                     ('cat members', lambda: None, lambda: run_once(members, d)),
                                     ('cat members, then sync FILE', lambda: None,
                                      lambda: run_once(f'{members} && sync {out}', d)),
                                     1.05, reps))
        tarred = alternate({
            'zubrepack': (lambda: remove(out), lambda: run_once([self.tool('zubrepack')], d)),
            'tar -cf, then sync FILE': (lambda: remove(out), lambda: run_once(f'{tar} && sync {out}', d)),
        }, reps)
        ratio = tarred['zubrepack'].ratio_to(tarred['tar -cf, then sync FILE'])
        self.row(f'{case}: repack', 'tar -cf, then sync FILE', tarred['tar -cf, then sync FILE'].median,
                 tarred['tar -cf, then sync FILE'].peak)
        self.row(f'{case}: repack', 'zubrepack to tar -cf, then sync FILE', None, None, ratio, '<= 1.10', ratio <= 1.1)
        remove(out)
        self.peak_memory(got, size, f'{size // MIB} MiB')
        # Against the floor, which streams large members as it does small ones.
        bare_dir = self.floor_copy(d)
        bare = self.beside_floor(d, bare_dir, reps)
        for job in ('unpack', 'repack'):
            ratio = bare[f'zub{job}'].ratio_to(bare[f'floor {job}'])
            self.row(f'{case}: {job}', f'floor {job}', bare[f'floor {job}'].median, bare[f'floor {job}'].peak)
            self.row(f'{case}: {job}', f'zub{job} to the floor', bare[f'zub{job}'].median, bare[f'zub{job}'].peak,
                     ratio, '<= 1.30', ratio <= 1.3)
        # A second unpack over the files it left, against the floor that
        # compares each in steps (both sets as their last repack made them).
        self.unpacked(d)
        run_once([self.tool('floor'), 'unpack', bare_dir], d)
        self.second_unpack_to_floor(case, d, bare_dir, reps)
        remove(d, bare_dir)

    # ---- 3. Peak memory against the largest member ----------------------------
    def peak_memory(self, got, largest, shown):
        for name in ('zubunpack', 'zubrepack'):
            peak = got[name].peak * 1024
            limit = largest + 16 * MIB
            self.row('peak memory', f'{name} (largest member {shown})', None, got[name].peak,
                     peak / limit, f'<= {limit / MIB:.1f} MiB', peak <= limit)

    # ---- 4. Growth: time per member ---------------------------------------------
    def growth(self, small, large, large_dir):
        d = self.make_set('growth', small // 2, small - small // 2, 2048)
        self.unpacked(d)
        for tool in ('zubunpack', 'zubrepack'):
            commands = {}
            for n, folder in ((small, d), (large, large_dir)):
                setup = (lambda f=folder: remove(*self.loose(f))) if tool == 'zubunpack' else (lambda: None)
                commands[n] = (setup, lambda f=folder: run_once([self.tool(tool)], f))
            res = alternate(commands, self.reps)  # both sizes in turn
            per = {n: res[n].median / n for n in (small, large)}
            ratio = res[large].ratio_to(res[small], small / large)
            self.row('growth', f'{tool}: {per[small] * 1e6:.1f} -> {per[large] * 1e6:.1f} us/member', None, None,
                     ratio, '<= 1.15', ratio <= 1.15)
        remove(d)

    # ---- 5. Cost of progress output ---------------------------------------------
    def progress(self, d):
        log = os.path.join(self.scratch, 'progress.log')
        clean = lambda: remove(*self.loose(d), log)
        got = alternate({
            '/dev/null': (clean, lambda: run_once([self.tool('zubunpack')], d)),
            'file': (clean, lambda: run_once([self.tool('zubunpack')], d, stdout_path=log)),
            'terminal panel': (clean, lambda: run_once([self.tool('zubunpack')], d, pty_out=True)),
        }, self.reps)
        base = got['/dev/null']
        self.row('progress (unpack)', 'plain lines to /dev/null', base.median, base.peak)
        for name in ('file', 'terminal panel'):
            ratio = got[name].ratio_to(base)
            self.row('progress (unpack)', f'{name}', got[name].median, got[name].peak, ratio, '<= 1.05',
                     ratio <= 1.05)
        remove(log)

    def table(self):
        lines = ['| case | command | median s | peak MiB | read from disk MiB | ratio | target | met |',
                 '|---|---|---:|---:|---:|---:|---|---|']
        lines += [self.format_row(r) for r in self.rows]
        return '\n'.join(lines)

    @staticmethod
    def format_row(row):
        case, name, seconds, peak, ratio, target, met, disk = row
        return '| {} | {} | {} | {} | {} | {} | {} | {} |'.format(
            case, name, f'{seconds:.3f}' if seconds is not None else '',
            f'{peak / 1024:.1f}' if peak is not None else '', f'{disk:.0f}' if disk is not None else '',
            f'{ratio:.2f}' if ratio is not None else '', target or '',
            '' if met is None else ('yes' if met else 'NO'))


def machine():
    cpu = 'unknown cpu'
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    cpu = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    return f'{os.cpu_count()} cores, {cpu}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--small', action='store_true', help='a quick run at a small size')
    ap.add_argument('--reps', type=int, default=None)
    ap.add_argument('--scratch', default=None, help='where the sets go (default: a temporary folder)')
    ap.add_argument('--without-million', action='store_true',
                    help='the full run but for its rows of a million members (an hour shorter)')
    ap.add_argument('--carry-over', default=None, metavar='SIZE', type=int,
                    help='only the rows of a game update (the base noted, a mod carried over) at SIZE members')
    ap.add_argument('--floors', default=None, metavar='SIZES',
                    help='only the rows against the floor, at these member counts (e.g. 1000,10000)')
    ap.add_argument('--large-members', action='store_true', help='only the rows of 16 members of 64 MiB')
    args = ap.parse_args()
    reps = args.reps or (2 if args.small else 7)  # the machine is noisy: medians of 7
    scratch = tempfile.mkdtemp(prefix='zubbench-', dir=args.scratch)
    global MEASURE
    MEASURE = os.path.join(os.path.abspath(args.build), 'measure')
    b = Bench(os.path.abspath(args.build), scratch, reps)
    try:
        targets = lambda count: (0.8, 0.7 if count >= 100000 else 1.0)
        if args.large_members:
            b.large_members(16, 64 * MIB)
        elif args.carry_over:
            b.carry_over(args.carry_over)
        elif args.floors:
            b.fixed_cost()
            for count in (int(c) for c in args.floors.split(',')):
                b.floors(count, targets(count), reps if count < 1000000 else min(reps, 3))
        elif args.small:
            b.fixed_cost()
            b.floors(1000, (0.8, 1.0))
            d = b.small_members(2000)
            b.growth(200, 2000, d)
            b.progress(d)
            b.large_members(4, 1 * MIB)
            b.carry_over(2000)
        else:
            b.fixed_cost()
            for count in (1000, 10000, 100000):
                b.floors(count, targets(count))
            # A million members: three rounds, each some minutes.
            if not args.without_million:
                b.floors(1000000, targets(1000000), min(reps, 3))
            d = b.small_members(100000)
            b.growth(10000, 100000, d)
            b.progress(d)
            b.large_members(16, 64 * MIB)
            b.carry_over(100000)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f'machine: {machine()}; {reps} runs each after a warm-up ({3 * reps} for the large members), medians')
    print(b.table())
    if b.failures:
        print('targets missed: ' + '; '.join(b.failures))
    # A small run only shows that the benchmark works; its figures are noise.
    return 0 if args.small or not b.failures else 1


if __name__ == '__main__':
    sys.exit(main())
