#!/bin/sh
# Driver control stand-in: logs its arguments like vahcontrol_ok.sh and fails.
echo "$*" >> "$0.log"
exit 1
