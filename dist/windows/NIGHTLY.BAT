@echo off
set TAVDIR=C:\BBS
set PATH=C:\TAVINDEX;%PATH%
cd /d C:\BBS
tavindex /T /G
if %errorlevel% equ 0 goto end
if %errorlevel% equ 4 goto end
echo The index run failed with exit code %errorlevel%; the old index is kept.
:end
exit /b %errorlevel%
