@echo off
rem Starts a simulated motor on port 1102 and the browser mode on port 1420, and
rem opens the page. Close this window (or press Ctrl+C) to stop both.
setlocal
cd /d "%~dp0"
start "Vantrel simulator" /min vantrel-cli.exe sim --template motor --port 1102
echo In the PLC-1 tab set IP Address 127.0.0.1 and Port 1102, then press Connect.
vantrel-cli.exe serve --port 1420 --open
taskkill /fi "WINDOWTITLE eq Vantrel simulator*" >nul 2>&1
