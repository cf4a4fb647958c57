#!/usr/bin/env bash
# Measures how fast the node agent starts and how much memory it holds, on the configuration
# scripts/run.sh uses (the example configuration with three emulated endpoints):
#   - start-up: the wall time from starting tyvo-node to its line "Waiting for death...", over
#     several runs (median, best, worst), with the CPU time spent and the resident memory at
#     that moment;
#   - idle: the resident memory (VmRSS) of one agent left running with its endpoints for a
#     settling time, split into pages of shared libraries and the rest.
#
#   bash scripts/measure-startup.sh [--agent PATH] [--runs N] [--settle SECONDS]
#
# Defaults: build/default/agent/tyvo-node, 21 runs, 8 s of settling (emulated endpoints become
# ready 5 s after they start). Data, configuration and logs live under /tmp/tyvo-node-startup;
# the diagnostic endpoint listens on 127.0.0.1:9178, so it can run beside scripts/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

agent=build/default/agent/tyvo-node
runs=21
settle=8
while (($# > 0)); do
  case "$1" in
    --agent) agent="${2:?}"; shift 2 ;;
    --runs) runs="${2:?}"; shift 2 ;;
    --settle) settle="${2:?}"; shift 2 ;;
    *) echo "usage: $0 [--agent PATH] [--runs N] [--settle SECONDS]" >&2; exit 2 ;;
  esac
done
for n in "$runs" "$settle"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "counts and durations are whole numbers" >&2; exit 2; }
done
((runs > 0)) || { echo "--runs takes at least 1" >&2; exit 2; }
if [[ ! -x "$agent" ]]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target tyvo-node
fi

work=/tmp/tyvo-node-startup
rm -rf "$work"
mkdir -p "$work"
perl scripts/make-emulated-endpoints.pl --count 3 --expvar-address 127.0.0.1:9178 \
  --config agent/config/example.toml "$work/tyvo-node.toml" "$work/emulated" >/dev/null
sed -i "s|\"/tmp/tyvo-node/|\"$work/|; s|\"/tmp/tyvo-node\"|\"$work\"|" "$work/tyvo-node.toml"

# Perl for the timing: a shell loop would start a process for every look at the log.
exec perl -MTime::HiRes=time,usleep -e '
use strict;
use warnings;
my ($agent, $config, $work, $runs, $settle) = @ARGV;
my $log = "$work/agent.log";

sub slurp { open(my $f, "<", $_[0]) or return ""; local $/; my $t = <$f>; return $t // ""; }
sub status_kb { my ($pid, $key) = @_; slurp("/proc/$pid/status") =~ /^$key:\s+(\d+)/m ? $1 : -1; }

# Starts the agent; returns its pid and the seconds until "Waiting for death...".
sub start {
  unlink $log;
  my $started = time;
  my $pid = fork() // die "fork: $!";
  if ($pid == 0) {
    open(STDERR, ">", $log) or exit 127;
    open(STDOUT, ">&", \*STDERR);
    exec($agent, "--config", $config, "--node.id", "startup-node") or exit 127;
  }
  while (time - $started < 20) {
    return ($pid, time - $started) if slurp($log) =~ /Waiting for death\.\.\./;
    usleep(200);
  }
  kill("KILL", $pid);
  waitpid($pid, 0);
  die "the agent did not start within 20 s:\n" . slurp($log);
}

sub stop { my $pid = shift; kill("TERM", $pid); waitpid($pid, 0); }

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2]; }

# CPU time of the threads alive now, in ms (the first field of each thread'"'"'s schedstat, in ns).
sub cpu_millis {
  my $pid = shift;
  my $ns = 0;
  for my $task (glob("/proc/$pid/task/*")) { $ns += (split / /, slurp("$task/schedstat"))[0] // 0; }
  return $ns / 1e6;
}

my (@millis, @cpu, @rss);
for (1 .. $runs) {
  my ($pid, $seconds) = start();
  push @millis, 1000 * $seconds;
  push @cpu, cpu_millis($pid);
  push @rss, status_kb($pid, "VmRSS");
  stop($pid);
}
my @sorted = sort { $a <=> $b } @millis;
printf "tyvo-node (%s) on the example configuration with 3 emulated endpoints, %d runs\n", $agent, $runs;
printf "  start to \"Waiting for death...\": median %.1f ms, best %.1f ms, worst %.1f ms (wall)\n",
  median(@millis), $sorted[0], $sorted[-1];
printf "  CPU time by then (threads still alive): median %.1f ms\n", median(@cpu);
printf "  resident memory then: median %d kB\n", median(@rss);

my ($pid) = start();
sleep $settle;
my ($libraries, $binary, $other) = (0, 0, 0);
my $mapping = "";
for my $line (split /\n/, slurp("/proc/$pid/smaps")) {
  if ($line =~ /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/) { $mapping = $1; next; }
  next unless $line =~ /^Rss:\s+(\d+) kB/;
  my $kb = $1;
  if ($mapping =~ m{\.so(\.[0-9.]+)?$}) { $libraries += $kb; }
  elsif ($mapping =~ m{/tyvo-node$}) { $binary += $kb; }
  else { $other += $kb; }
}
my $threads = status_kb($pid, "Threads");
printf "  idle after %d s: resident %d kB = %d kB shared-library pages + %d kB program file + %d kB heap, stacks and the rest; %d threads\n",
  $settle, status_kb($pid, "VmRSS"), $libraries, $binary, $other, $threads;
stop($pid);
' "$agent" "$work/tyvo-node.toml" "$work" "$runs" "$settle"
