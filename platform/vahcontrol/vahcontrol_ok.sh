#!/bin/sh
# Driver control stand-in: appends its arguments as one line to <own path>.log and succeeds.
echo "$*" >> "$0.log"
exit 0
