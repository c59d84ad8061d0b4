﻿#!x
y