#!/usr/bin/perl
# Makes emulated endpoints: folders the agent serves as endpoints of type "fs", each with its
# settings file cfg.toml and one folder of generated sample files per sensor, plus the
# [[discovery.endpoints]] entries that list them. With --config, also writes an agent
# configuration: the base configuration with its endpoints replaced by these.
#
#   perl scripts/make-emulated-endpoints.pl [--count N] [--config BASE OUT]
#        [--expvar-address HOST:PORT] DIR
#
# DIR gets ep-000, ep-001, ... and endpoints.toml. The files depend only on the arguments, and a
# second run gives the same files (endpoint folders beyond N are removed). Each sensor queues a
# sample once a minute, the endpoints spread over the minute.
#
# Perl, not a shell loop: it is part of every Debian system and writes thousands of files
# without starting a process for each.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Path qw(make_path remove_tree);
use Getopt::Long qw(GetOptions);

my $usage = "usage: $0 [--count N] [--config BASE OUT] [--expvar-address HOST:PORT] DIR\n";
sub usage {
  print STDERR $usage;
  exit 2;
}

sub help {
  print $usage, <<'TEXT';
Makes N emulated endpoints (default 3) in DIR: ep-000, ep-001, ... and endpoints.toml, which
lists them as [[discovery.endpoints]] of type "fs". With --config, also writes OUT: the agent
configuration BASE with its endpoints replaced by these, and with --expvar-address, its
status.expvar_address set to HOST:PORT.
TEXT
  exit 0;
}

my ($count, @config, $expvar_address) = (3);
GetOptions('count=i' => \$count, 'config=s{2}' => \@config, 'expvar-address=s' => \$expvar_address,
           'help|h' => \&help) or usage();
usage() unless @ARGV == 1;
die "--count takes 1 to 1000\n" unless $count >= 1 && $count <= 1000;
die "--expvar-address takes HOST:PORT\n" if defined $expvar_address && $expvar_address !~ /^[][A-Za-z0-9.:-]+:\d+$/;

make_path($ARGV[0]);
my $root = abs_path($ARGV[0]);
# The folders are written into TOML texts.
die "the folder's path cannot hold a quote or a backslash\n" if $root =~ /["\\]/;

# The sensors of every endpoint: folder name and sampling frequency (Hz).
my @sensors = (['0_vibration_vertical', 20833], ['1_vibration_horizontal', 20833], ['2_vibration_axial', 20833],
               ['3_temp', 1]);
my $files_per_sensor = 3;

# A vibration sample: 2048 little-endian 16-bit readings of two tones and a little noise. A
# temperature sample: 16 readings in hundredths of a degree. Sensor and file pick the tones.
sub sample_bytes {
  my ($sensor, $file, $is_temp) = @_;
  my $seed = 1 + 97 * $sensor + 13 * $file;
  my $next = sub { $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed };
  my @v;
  if ($is_temp) {
    push @v, 2150 + 20 * $file + $next->() % 7 for 0 .. 15;
  } else {
    my ($f1, $f2) = (29 + 7 * $sensor + $file, 211 + 31 * $file);
    for my $i (0 .. 2047) {
      my $noise = $next->() % 201 - 100;
      push @v, int(6000 * sin(6.283185307 * $f1 * $i / 2048) + 1500 * sin(6.283185307 * $f2 * $i / 2048) + $noise);
    }
  }
  return pack('s<*', @v);
}

sub write_file {
  my ($path, $content) = @_;
  open(my $out, '>:raw', "$path.tmp") or die "cannot write $path.tmp: $!\n";
  print $out $content or die "cannot write $path.tmp: $!\n";
  close($out) or die "cannot write $path.tmp: $!\n";
  rename("$path.tmp", $path) or die "cannot rename $path.tmp: $!\n";
}

sub settings_text {
  my ($i, $name) = @_;
  my $second = ($i * 7) % 60;
  my $text = "# Emulated endpoint $name.\n" . <<TOML;
ctrl_cmd_duration = "200ms"
sample_cmd_duration = "2s"
cmd_duration_variation_percent = 20.0
retry_percent = 2.0
retry_overhead = "100ms"
cmd_connection_lost_percent = 1.0
cmd_timeout_percent = 1.0
datagram_overhead_bytes = 12
sleep_duration = "30s"
battery_voltage = @{[3600 - ($i % 20) * 10]}
battery_hourly_degredation_percent = 0.0
temp = @{[20 + $i % 10]}.5
temp_deviation_percent = 0.0

[[revisions]]
name = "emulated"
hw_revision = "tyvo_ep2"
fw_version = "1.0.0"
TOML
  for my $s (0 .. $#sensors) {
    $text .= "\n[sensors.$s]\ncron = \"$second * * * * *\"\nfreq = $sensors[$s][1]\n";
  }
  return $text;
}

my @samples = map {
  my $s = $_;
  [map { sample_bytes($s, $_, $sensors[$s][0] =~ /_temp$/) } 0 .. $files_per_sensor - 1]
} 0 .. $#sensors;

my $entries = "# Emulated endpoints made by scripts/make-emulated-endpoints.pl.\n";
for my $i (0 .. $count - 1) {
  my $name = sprintf('ep-%03d', $i);
  my $ep = "$root/$name";
  remove_tree($ep);
  make_path($ep);
  write_file("$ep/cfg.toml", settings_text($i, $name));
  for my $s (0 .. $#sensors) {
    make_path("$ep/$sensors[$s][0]");
    write_file("$ep/$sensors[$s][0]/sample-$_.bin", $samples[$s][$_]) for 0 .. $files_per_sensor - 1;
  }
  $entries .= "\n[[discovery.endpoints]]\nendpointNum = $i\naddress = \"$ep\"\ndeviceId = 0\ndeviceType = \"fs\"\n";
}
write_file("$root/endpoints.toml", $entries);

# Endpoint folders of an earlier, larger run.
opendir(my $dir, $root) or die "cannot read $root: $!\n";
for my $entry (readdir($dir)) {
  remove_tree("$root/$entry") if $entry =~ /^ep-(\d{3})$/ && $1 >= $count;
}
closedir($dir);

if (@config) {
  my ($base, $out) = @config;
  open(my $in, '<', $base) or die "cannot read $base: $!\n";
  # Every line of the base configuration except its discovery.endpoints tables, then these.
  my ($text, $skip, $expvar_lines) = ('', 0, 0);
  while (my $line = <$in>) {
    if ($line =~ /^\s*\[\[?\s*([^\]]*?)\s*\]/) {
      my $table = $1;
      $skip = $table eq 'discovery.endpoints' || index($table, 'discovery.endpoints.') == 0;
    }
    next if $skip;
    if (defined $expvar_address && $line =~ /^\s*expvar_address\s*=/) {
      $line = "expvar_address = \"$expvar_address\"\n";
      ++$expvar_lines;
    }
    $text .= $line;
  }
  close($in);
  die "$base has no expvar_address key to set\n" if defined $expvar_address && $expvar_lines == 0;
  write_file($out, $text . "\n" . $entries);
}
print "made $count emulated endpoints under $root\n";
