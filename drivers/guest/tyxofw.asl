/*
 * A small firmware model behind the QVL0420 device: _DSM function 0 answers
 * the function mask, function 1 serves requests through the three physical
 * buffers that vahtyxo passes in the 24-byte argument.
 *
 * Requests served:
 *   category 1 (probe): category 2 answers the settings-API information,
 *     0x8203 a response buffer size, anything else status 3;
 *   category 0x8203: 1 enter (new handle), 2 exit (the handle must match,
 *     else status 2, error 0x0B), 5 writes 64 response data bytes (i ^ 0x5A)
 *     through the response descriptor list, 6 answers the byte sum of 16
 *     request data bytes read through the request descriptor list.
 */
DefinitionBlock ("", "SSDT", 2, "QUORV", "TYXOFW", 0x00000001)
{
    Scope (\_SB)
    {
        Device (QVOB)
        {
            Name (_HID, "QVL0420")
            Name (_UID, Zero)
            Name (HNDL, Zero)
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }

            Method (_DSM, 4, Serialized)
            {
                If ((Arg0 != ToUUID ("6ab81a65-1149-4c2b-b0ef-a83e13f282f0")))
                {
                    Return (Buffer (One) { 0x00 })
                }
                If ((Arg2 == Zero))
                {
                    Return (Buffer (One) { 0x03 })
                }
                If ((Arg2 != One))
                {
                    Return (Buffer (One) { 0x00 })
                }

                CreateQWordField (Arg3, 0x00, CADR)
                CreateQWordField (Arg3, 0x08, IADR)
                CreateQWordField (Arg3, 0x10, OADR)
                OperationRegion (CTRL, SystemMemory, CADR, 0x20)
                Field (CTRL, WordAcc, NoLock, Preserve)
                {
                    CSIZ,   16,
                    CCAT,   16,
                    CFUN,   16,
                    CSTA,   16,
                    CERR,   16
                }
                OperationRegion (DIN, SystemMemory, IADR, 0x40)
                Field (DIN, AnyAcc, NoLock, Preserve)
                {
                    ISIZ,   16,
                    IVER,   16,
                    IHDL,   32,
                    IDSZ,   64,
                    ILAD,   64,
                    ILLN,   64
                }
                OperationRegion (DOUT, SystemMemory, OADR, 0x40)
                Field (DOUT, AnyAcc, NoLock, Preserve)
                {
                    OSIZ,   16,
                    OVER,   16,
                    OHDL,   32,
                    ODSZ,   64,
                    OLAD,   64,
                    OLLN,   64
                }
                Field (DOUT, ByteAcc, NoLock, Preserve)
                {
                    Offset (0x02),
                    PRBS,   32,
                    Offset (0x08),
                    PMAJ,   8,
                    PMIN,   8
                }

                If ((CCAT == One))
                {
                    If ((CFUN == 0x02))
                    {
                        OSIZ = 0x2D
                        PRBS = 0x0200
                        PMAJ = One
                        PMIN = 0x04
                        CSTA = One
                    }
                    ElseIf ((CFUN == 0x8203))
                    {
                        OSIZ = 0x2D
                        PRBS = 0x1000
                        PMAJ = One
                        PMIN = Zero
                        CSTA = One
                    }
                    Else
                    {
                        CSTA = 0x03
                    }
                    Return (Buffer (One) { 0x00 })
                }

                If ((CCAT == 0x8203))
                {
                    If ((CFUN == One))
                    {
                        HNDL = 0x5A5A0001
                        OHDL = HNDL
                        CSTA = One
                        CERR = One
                    }
                    ElseIf ((CFUN == 0x02))
                    {
                        If (((HNDL != Zero) && (IHDL == HNDL)))
                        {
                            HNDL = Zero
                            CSTA = One
                            CERR = One
                        }
                        Else
                        {
                            CSTA = 0x02
                            CERR = 0x0B
                        }
                    }
                    ElseIf ((CFUN == 0x05))
                    {
                        OperationRegion (RESP, SystemMemory, OLAD, 0x40)
                        Field (RESP, ByteAcc, NoLock, Preserve)
                        {
                            RBUF,   512
                        }
                        Local0 = Buffer (0x40) {}
                        Local1 = Zero
                        While ((Local1 < 0x40))
                        {
                            Local0 [Local1] = (Local1 ^ 0x5A)
                            Local1++
                        }
                        RBUF = Local0
                        ODSZ = 0x40
                        CSTA = One
                        CERR = One
                    }
                    ElseIf ((CFUN == 0x06))
                    {
                        OperationRegion (REQD, SystemMemory, ILAD, 0x10)
                        Field (REQD, ByteAcc, NoLock, Preserve)
                        {
                            QBUF,   128
                        }
                        Local0 = QBUF
                        Local1 = Zero
                        Local2 = Zero
                        While ((Local1 < 0x10))
                        {
                            Local2 += DerefOf (Local0 [Local1])
                            Local1++
                        }
                        OHDL = Local2
                        CSTA = One
                        CERR = One
                    }
                    Else
                    {
                        CSTA = 0x02
                        CERR = 0x03
                    }
                    Return (Buffer (One) { 0x00 })
                }

                CSTA = 0x03
                Return (Buffer (One) { 0x00 })
            }
        }
    }
}
