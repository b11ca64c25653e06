// Open a board and drive it: switch outputs on, read the inputs, set and read
// the edge detection, and switch the outputs back off before closing.
//
//   OpenAndDrive.exe [board number, default 3]
using System;
using Tobrelio;

internal static class OpenAndDrive
{
    private static int Main(string[] args)
    {
        int number = 3;
        if (args.Length > 1 || (args.Length == 1 && !int.TryParse(args[0], out number)))
        {
            Console.Error.WriteLine("usage: OpenAndDrive.exe [board number 0 to 15]");
            return 2;
        }
        try
        {
            using (var board = new Board(number))
            {
                Console.WriteLine("board {0} open", board.Number);
                board.Write(0x81);
                Console.WriteLine("outputs 0 and 7 on");
                Console.WriteLine("inputs 0x{0:X2}", board.Read());
                board.SetEdgeDetection(0x0F, 0x01);
                Console.WriteLine("edge detection on lines 0 to 3");
                Console.WriteLine("edge state 0x{0:X2}", board.EdgeState());
                board.Write(0x00);
                Console.WriteLine("outputs off");
            }
            Console.WriteLine("board {0} closed", number);
            return 0;
        }
        catch (ArgumentOutOfRangeException)
        {
            Console.Error.WriteLine("OpenAndDrive: {0} is no board number (0 to 15)", number);
            return 2;
        }
        catch (BoardException e)
        {
            Console.Error.WriteLine("OpenAndDrive: board {0}: {1} ({2})", number, e.Message, e.Status);
            return 1;
        }
    }
}
