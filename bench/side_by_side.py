#!/usr/bin/env python3
"""Side-by-side CPU figures: our programs and their peers on the same input,
one after the other, for several rounds; prints the median ratio of user CPU
and of wall time (ours / peer) for each job and peer.

    bench/side_by_side.py [--build build] [--rounds 5] [--frames 1200]
                          [--work DIR] [--jobs decoder,encoder,audio,audiodec,dvd]

The source is made once with ffmpeg's lavfi and kept in the work folder
(default /tmp/orv-side-by-side): a zooming fractal blended with a moving test
pattern plus light noise, 720x480 at 29.97 Hz. The decoder job decodes
ffmpeg's 6 Mbit/s MPEG-2 stream of it (GOP 15, two B pictures), every
decoder dropping its pictures as it makes them; the encoder
job codes the raw source at the same rate, with one thread (ORV_THREADS=1)
and with the motion estimation's threads. The audio job codes 10 minutes of
music-like stereo 48 kHz input (chords of gliding, swelling partials over
light noise, also made with lavfi) at 224 kbit/s. The audiodec job decodes
that music, coded by ffmpeg as Layer II at 192 kbit/s, through the audio
decoder filter in a graph (kxaudiofeed) beside mpg123 -s. The dvd job is the main
job, hoxhost encode --standard dvd of the raw source and the same music at
48 kHz as long as the pictures (a WAV file), as it runs and with one thread,
beside ffmpeg -target ntsc-dvd with two B pictures and MP2 at 224 kbit/s;
it reports the PSNR-Y of each output against the source, and of orvencode
--direct at the DVD job's video rate (the encoder without the host and the
plug-in). The hosts run from a copy of build/bin in the work folder with a
registry of their own there. A job is a list of commands: ours first, then
the peers they are compared with.
"""
import argparse
import os
import time
import shutil
import statistics
import subprocess
import sys

SOURCE_FILTER = ("mandelbrot=size=720x480:rate=30000/1001[a];"
                 "testsrc2=size=720x480:rate=30000/1001[b];"
                 "[a][b]blend=all_mode=average,noise=alls=8:allf=t,format=yuv420p")


def run_quiet(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def user_cpu(cmd, work, env=None):
    """Runs cmd to its end (with the variables of env added); returns its
    user CPU and wall time in seconds and its peak memory in KB (through
    /usr/bin/time, whose own process is small: the peak of a child forked
    from this one would start at Python's)."""
    report = os.path.join(work, "time.txt")
    timed = ["/usr/bin/time", "-f", "%M", "-o", report] + cmd if os.path.exists("/usr/bin/time") else cmd
    start = time.monotonic()
    p = subprocess.Popen(timed, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=dict(os.environ, **env) if env else None)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError("%s answered %d" % (" ".join(cmd), code))
    peak = usage.ru_maxrss
    if timed is not cmd:
        with open(report) as f:
            peak = int(f.read().split()[-1])
    return usage.ru_utime, wall, peak


def source_y4m(work, frames):
    path = os.path.join(work, "hard-%d.y4m" % frames)
    if not os.path.exists(path):
        run_quiet(["ffmpeg", "-y", "-f", "lavfi", "-i", SOURCE_FILTER, "-frames:v", str(frames),
                   "-threads", "1", path + ".part.y4m"])
        os.rename(path + ".part.y4m", path)
    return path


def source_m2v(work, frames):
    path = os.path.join(work, "hard-%d.m2v" % frames)
    if not os.path.exists(path):
        run_quiet(["ffmpeg", "-y", "-f", "lavfi", "-i", SOURCE_FILTER, "-frames:v", str(frames),
                   "-threads", "1", "-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "6M",
                   "-bufsize", "1835k", "-g", "15", "-bf", "2", "-f", "mpeg2video", path + ".part"])
        os.rename(path + ".part", path)
    return path


# Ten minutes of music-like stereo: a chord of partials with vibrato and
# swells, the two channels apart in phase and balance, over light noise.
AUDIO_SECONDS = 600
AUDIO_LEFT = ("0.18*sin(2*PI*(220+1.5*sin(2*PI*0.3*t))*t)*(0.6+0.4*sin(2*PI*0.25*t))"
              "+0.12*sin(2*PI*(330+2*sin(2*PI*0.4*t))*t)*(0.6+0.4*sin(2*PI*0.5*t))"
              "+0.08*sin(2*PI*(554+3*sin(2*PI*0.2*t))*t)*(0.5+0.5*sin(2*PI*0.7*t))"
              "+0.05*sin(2*PI*1320*t)*(0.5+0.5*sin(2*PI*1.1*t))"
              "+0.03*sin(2*PI*(2640+20*sin(2*PI*0.1*t))*t)+0.015*sin(2*PI*5280*t)*sin(2*PI*0.9*t)"
              "+0.01*(random(0)*2-1)")
AUDIO_RIGHT = ("0.14*sin(2*PI*(220+1.5*sin(2*PI*0.3*t))*t+0.5)*(0.6+0.4*sin(2*PI*0.35*t))"
               "+0.14*sin(2*PI*(330+2*sin(2*PI*0.4*t))*t+1)*(0.6+0.4*sin(2*PI*0.45*t))"
               "+0.09*sin(2*PI*(440+3*sin(2*PI*0.25*t))*t)*(0.5+0.5*sin(2*PI*0.6*t))"
               "+0.05*sin(2*PI*1760*t)*(0.5+0.5*sin(2*PI*1.3*t))"
               "+0.03*sin(2*PI*(3520+30*sin(2*PI*0.15*t))*t)+0.015*sin(2*PI*7040*t)*sin(2*PI*0.8*t)"
               "+0.01*(random(1)*2-1)")


def source_wav(work, seconds):
    """The music, 48 kHz stereo, as a WAV file of the given length."""
    path = os.path.join(work, "music-%.3f.wav" % seconds)
    if not os.path.exists(path):
        run_quiet(["ffmpeg", "-y", "-f", "lavfi", "-i",
                   "aevalsrc=exprs=%s|%s:s=48000:c=stereo:d=%.3f" % (AUDIO_LEFT, AUDIO_RIGHT, seconds),
                   "-c:a", "pcm_s16le", path + ".part.wav"])
        os.rename(path + ".part.wav", path)
    return path


def source_pcm(work):
    path = os.path.join(work, "music-%d.pcm" % AUDIO_SECONDS)
    if not os.path.exists(path):
        run_quiet(["ffmpeg", "-y", "-f", "lavfi", "-i",
                   "aevalsrc=exprs=%s|%s:s=48000:c=stereo:d=%d" % (AUDIO_LEFT, AUDIO_RIGHT, AUDIO_SECONDS),
                   "-f", "s16le", "-c:a", "pcm_s16le", path + ".part"])
        os.rename(path + ".part", path)
    return path


def audio_job(args):
    source = source_pcm(args.work)
    return [
        ("mpafeed", [os.path.join(args.build, "bin", "mpafeed"), "-b", "11", "-f", "1", "-m", "0", source,
                     os.path.join(args.work, "ours.mp2")]),
        ("twolame", ["twolame", "--quiet", "-r", "-s", "48000", "-N", "2", "-m", "s", "-b", "224", source,
                     os.path.join(args.work, "peer.mp2")]),
    ]


def source_mp2(work):
    """The music as ffmpeg's Layer II, 48 kHz stereo at 192 kbit/s."""
    path = os.path.join(work, "music-%d-192k.mp2" % AUDIO_SECONDS)
    if not os.path.exists(path):
        run_quiet(["ffmpeg", "-y", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", source_pcm(work),
                   "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", path + ".part"])
        os.rename(path + ".part", path)
    return path


def audiodec_job(args):
    stream = source_mp2(args.work)
    # Each decoder writes its PCM nowhere: kxaudiofeed's graph ends in a
    # null sink, mpg123 -s writes to the standard output (/dev/null here).
    return [
        ("kxaudiofeed", [os.path.join(args.build, "bin", "kxaudiofeed"), stream]),
        ("mpg123 -s", ["mpg123", "-s", stream]),
    ]


def decoder_job(args):
    stream = source_m2v(args.work, args.frames)
    # Every decoder decodes every picture and drops it, as mpeg2dec's null
    # output does: writing 600 MB of pictures to a file is not decoding.
    return [
        ("vdecfeed", [os.path.join(args.build, "bin", "vdecfeed"), stream, os.devnull]),
        ("mpeg2dec", ["mpeg2dec", "-o", "null", stream]),
        ("ffmpeg", ["ffmpeg", "-threads", "1", "-i", stream, "-threads", "1", "-f", "null", "-"]),
    ]


def encoder_job(args):
    source = source_y4m(args.work, args.frames)
    ours = [os.path.join(args.build, "bin", "orvencode"), "-i", source, "-b", "6000000", "-g", "15",
            os.path.join(args.work, "ours.m2v")]
    return [
        ("orvencode 1 thread", ours, {"ORV_THREADS": "1"}),
        ("orvencode threads", ours),
        ("ffmpeg mpeg2video", ["ffmpeg", "-y", "-threads", "1", "-i", source, "-threads", "1",
                               "-c:v", "mpeg2video", "-b:v", "6M", "-g", "15", "-bf", "2",
                               os.path.join(args.work, "peer.m2v")]),
    ]


def host_bin(args):
    """A fresh copy of build/bin in the work folder (the hosts' file access
    keeps library copies beside the program), with a registry of its own."""
    folder = os.path.join(args.work, "bin")
    if not getattr(args, "host_bin_copied", False):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(args.build, "bin"), folder, symlinks=True)
        args.host_bin_copied = True
    return folder


def host_env(args, **more):
    return dict({"ORV_REGISTRY": os.path.join(args.work, "registry")}, **more)


DVD_VIDEO_RATE = 5994000  # the plug-in's DVD job


def dvd_job(args):
    source = source_y4m(args.work, args.frames)
    wav = source_wav(args.work, args.frames * 1001 / 30000)
    ours = [os.path.join(host_bin(args), "hoxhost"), "encode", "-i", source, "-a", wav, "--standard", "dvd",
            "--quiet", os.path.join(args.work, "ours-dvd.mpg")]
    return [
        ("hoxhost dvd", ours, host_env(args)),
        ("hoxhost dvd 1 thread", ours, host_env(args, ORV_THREADS="1")),
        ("ffmpeg ntsc-dvd", ["ffmpeg", "-y", "-threads", "1", "-i", source, "-i", wav, "-target", "ntsc-dvd",
                             "-bf", "2", "-c:a", "mp2", "-b:a", "224k", "-threads", "1",
                             os.path.join(args.work, "peer-dvd.mpg")]),
    ]


def psnr_y(coded, source):
    """Mean PSNR-Y of a coded file's pictures against the source's, picture
    by picture in order (ffmpeg's psnr filter, time stamps renumbered)."""
    graph = ("[0:v]setpts=N/(30000/1001)/TB[a];[1:v]setpts=N/(30000/1001)/TB[b];[a][b]psnr")
    p = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", coded, "-i", source, "-lavfi", graph,
                        "-fps_mode", "passthrough", "-f", "null", "-"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        if "PSNR y:" in line:
            return float(line.split("PSNR y:")[1].split()[0])
    raise RuntimeError("no PSNR from ffmpeg for %s" % coded)


def dvd_quality(args):
    """The PSNR-Y lines of the dvd job."""
    source = source_y4m(args.work, args.frames)
    direct = os.path.join(args.work, "direct-dvd.m2v")
    run_quiet([os.path.join(host_bin(args), "orvencode"), "--direct", "-i", source, "-b", str(DVD_VIDEO_RATE),
               direct])
    ours = psnr_y(os.path.join(args.work, "ours-dvd.mpg"), source)
    peer = psnr_y(os.path.join(args.work, "peer-dvd.mpg"), source)
    alone = psnr_y(direct, source)
    return ["  PSNR-Y against the source: hoxhost dvd %.3f dB, ffmpeg ntsc-dvd %.3f dB" % (ours, peer),
            "  PSNR-Y of orvencode --direct at %d bit/s: %.3f dB (hoxhost dvd %+.3f dB)"
            % (DVD_VIDEO_RATE, alone, ours - alone)]


JOBS = {"decoder": decoder_job, "encoder": encoder_job, "audio": audio_job, "audiodec": audiodec_job,
        "dvd": dvd_job}
QUALITY = {"dvd": dvd_quality}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--frames", type=int, default=1200)
    ap.add_argument("--work", default="/tmp/orv-side-by-side")
    ap.add_argument("--jobs", default="decoder", help="comma-separated: " + ",".join(JOBS))
    args = ap.parse_args()
    for tool in ("ffmpeg",):
        if not shutil.which(tool):
            sys.exit("side_by_side: %s is not installed" % tool)
    os.makedirs(args.work, exist_ok=True)
    for name in args.jobs.split(","):
        if name not in JOBS:
            sys.exit("side_by_side: no job %s" % name)
        # (label, command[, environment]); ours are the entries whose
        # command runs a program of the build.
        commands = [(c[0], c[1], c[2] if len(c) > 2 else None) for c in JOBS[name](args)]
        cpu = {label: [] for label, _, _ in commands}
        wall = {label: [] for label, _, _ in commands}
        memory = {label: 0 for label, _, _ in commands}
        for _ in range(args.rounds):
            for label, cmd, env in commands:
                t, w, m = user_cpu(cmd, args.work, env)
                cpu[label].append(t)
                wall[label].append(w)
                memory[label] = max(memory[label], m)
        ours = [label for label, cmd, _ in commands
                if cmd[0].startswith(args.build) or cmd[0].startswith(os.path.join(args.work, "bin"))]
        size = "%d s" % AUDIO_SECONDS if name in ("audio", "audiodec") else "%d frames" % args.frames
        print("%s, %s, %d rounds (median user CPU, median wall time, peak memory):" % (name, size, args.rounds))
        for label, _, _ in commands:
            print("  %-20s %7.3f s  %7.3f s  %7.1f MB" % (label, statistics.median(cpu[label]),
                                                        statistics.median(wall[label]), memory[label] / 1024))
        for mine in ours:
            for label, _, _ in commands:
                if label in ours:
                    continue
                cpu_ratio = statistics.median([a / b for a, b in zip(cpu[mine], cpu[label])])
                wall_ratio = statistics.median([a / b for a, b in zip(wall[mine], wall[label])])
                print("  %s / %s: %.3fx user CPU, %.3fx wall" % (mine, label, cpu_ratio, wall_ratio))
        if name in QUALITY:
            for line in QUALITY[name](args):
                print(line)


if __name__ == "__main__":
    main()
