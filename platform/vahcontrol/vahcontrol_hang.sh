#!/bin/sh
# Driver control stand-in: logs its arguments and its pid, then outlives any sane wait.
echo "$* pid=$$" >> "$0.log"
exec sleep 30
