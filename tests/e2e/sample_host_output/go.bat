if %1 = 0 goto dir0
if %1 = 1 goto dir1
if %1 = 2 goto dir2
if %1 = 3 goto dir3
if %1 = 4 goto dir4
if %1 = 5 goto dir5
if %1 = 6 goto dir6
if %1 = 7 goto dir7
if %1 = 8 goto dir8
:dir0
D:
cd \PRIVUP
goto end

:dir1
D:
cd \FILES\UTILS
goto end

:dir2
D:
cd \FILES\COMMS
goto end

:dir3
D:
cd \FILES\TEXT
goto end

:dir4
D:
cd \UPLOAD
goto end

:dir5
D:
cd \FILES\PROG\C
goto end

:dir6
D:
cd \FILES\PROG\PASCAL
goto end

:dir7
D:
cd \FILES\GAMES\ARCADE
goto end

:dir8
D:
cd \FILES\GAMES\ADVENT
goto end


:end
