#!/usr/bin/perl
# Writes the code page tables the program is built with, from the build
# host's iconv: for each known DOS code page the characters of its bytes
# 0x80..0xFF, each one's upper-case form, and the ASCII letter iconv's
# transliteration gives for that form. Run by the build:
#   perl code_page_tables.pl OUTPUT.cpp
# The C.UTF-8 locale gives the transliteration its Unicode rules, as the
# program's own case rules have them.
use strict;
use warnings;
use feature qw(unicode_strings);

my @pages = (437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869);
my $out_path = shift or die "usage: $0 OUTPUT.cpp\n";
$ENV{LC_ALL} = 'C.UTF-8';

# Lines through the iconv command; what it cannot convert is left out of its
# line, so that line i still answers input line i.
sub iconv_lines {
    my ($from, $to, $input) = @_;
    my $in_file = "$out_path.in";
    open(my $in, '>:raw', $in_file) or die "$in_file: $!\n";
    print $in $input;
    close($in);
    open(my $pipe, '-|:raw', 'iconv', '-c', '-f', $from, '-t', $to, $in_file) or die "iconv: $!\n";
    local $/;
    my $text = <$pipe> // '';
    close($pipe);
    unlink($in_file);
    return split(/\n/, $text, -1);
}

# A line that is one character: its value; 0 otherwise.
sub one_char {
    my ($line) = @_;
    return 0 unless defined $line;
    utf8::decode($line) or return 0;
    return length($line) == 1 ? ord($line) : 0;
}

my @rows;
for my $page (@pages) {
    my $bytes = join('', map { chr($_) . "\n" } 0x80 .. 0xFF);
    my @lines;
    for my $name ("CP$page", "IBM$page") {
        @lines = iconv_lines($name, 'UTF-8', $bytes);
        last if @lines >= 128 && grep { $_ ne '' } @lines;
        @lines = ();
    }
    unless (@lines) {
        push @rows, "    {$page, false, {}, {}, {}},\n";
        next;
    }
    my @chars = map { one_char($lines[$_]) } 0 .. 127;
    my @upper = map {
        my $c = $chars[$_];
        my $u = $c ? uc(chr($c)) : '';
        (length($u) == 1) ? ord($u) : $c;
    } 0 .. 127;
    my $forms = join('', map { ($upper[$_] ? chr($upper[$_]) : ' ') . "\n" } 0 .. 127);
    utf8::encode($forms);
    my @translit = iconv_lines('UTF-8', 'ASCII//TRANSLIT', $forms);
    my @ascii = map {
        my $t = $translit[$_] // '';
        ($upper[$_] && $t =~ /^[A-Za-z]$/) ? ord($t) : 0;
    } 0 .. 127;
    my $list = sub { join(', ', map { sprintf('0x%X', $_) } @_) };
    push @rows, "    {$page, true,\n     {" . $list->(@chars) . "},\n     {" . $list->(@upper) .
                "},\n     {" . $list->(@ascii) . "}},\n";
}

my $text = "// Made by cmake/code_page_tables.pl from the build host's iconv; not to be edited.\n" .
           "#include \"platform/code_page_data.h\"\n\n" .
           "const CodePageData code_page_data[code_page_data_count] = {\n" . join('', @rows) . "};\n";
# Written only when it changes, so that a build redone changes nothing.
if (open(my $old, '<:raw', $out_path)) {
    local $/;
    my $before = <$old>;
    close($old);
    exit 0 if defined $before && $before eq $text;
}
open(my $out, '>:raw', "$out_path.new") or die "$out_path.new: $!\n";
print $out $text;
close($out) or die "$out_path.new: $!\n";
rename("$out_path.new", $out_path) or die "$out_path: $!\n";
