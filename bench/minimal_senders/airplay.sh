#!/bin/sh
# The one request an AirPlay sender needs to start a video. Usage: airplay.sh HOST URL
printf 'Content-Location: %s\nStart-Position: 0.0\n' "$2" |
  curl -s -o /dev/null -X POST -H 'Content-Type: text/parameters' --data-binary @- \
    "http://$1:7000/play"
