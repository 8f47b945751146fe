#pragma once
// padprobe: a pad device object on the command line.
//   padprobe (--host HOST:PORT | --port N) [--intent N] [--config 'K=V;...']
//            info | capture N [--image F] [--repeat K] | image F | clear
// The first output line is "pid <n>". --port N > 0 is the serial port COM N,
// -k the k-th attached USB pad; --host a TCP pad. --config holds settings of
// the [WTAVRINE] section, ';'-separated.
//   info     "key=value" lines: name, model, firmware, maxx, maxy, maxp,
//            lcd (WxH), rate, dpi, uid, uid2, valid
//   capture  "capturing" once startAcquire returned 0 (else
//            "startAcquire <r>"), "packet" and the packet's seven fields per
//            sample, "status <what> <detail>" per status update, "stopped"
//            after N packets or 10 s; K captures in a row with --repeat
//   image    "putImage <r>"
//   clear    "cleared"
// Exit status 0, 1 when the pad is not valid or a step failed, 2 for a wrong
// command line.
#include <ostream>
#include <string>
#include <vector>

int runPadprobe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
